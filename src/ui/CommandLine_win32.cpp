// Placeholder until the command line lands: no switch is recognised.
#include "ui/RemovalToolDlg.h"

void CRemovalToolDlg::ParseCommandLine() {}

// Placeholder until process cleanup lands: no process is examined.
#include "ui/RemovalToolDlg.h"

void CRemovalToolDlg::TerminateViralProcesses() {}

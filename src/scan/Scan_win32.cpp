// Placeholder until the file walk lands: the scanner calls in their places, no drive walked.
#include "resident/Scanner.h"
#include "ui/RemovalToolDlg.h"

void CRemovalToolDlg::ScanAllDrives() {
  LoadScannerControl();
  PauseResidentScanner();
  ResumeResidentScanner();
  UnloadScannerControl();
}

void CRemovalToolDlg::ScanFolder(const char*) {}

// The application object: one copy of the tool at a time, the main dialog run modally.
#pragma once
#include "kit/Handles_win32.h"
#include "kit/Kit_win32.h"

class CRemovalToolApp : public CWinApp {
 public:
  CRemovalToolApp();
  ~CRemovalToolApp() override;

  BOOL InitInstance() override;
  int ExitInstance() override;

  CHandle m_hSemaphore;  // the single-instance semaphore while this copy holds its count
};

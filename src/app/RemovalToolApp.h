// The application object: one copy of the tool at a time, the main dialog run modally.
#pragma once
#include "kit/Kit.h"

class CRemovalToolApp : public CWinApp {
 public:
  CRemovalToolApp();
  ~CRemovalToolApp() override;

  BOOL InitInstance() override;
  int ExitInstance() override;

  HANDLE m_hSemaphore = nullptr;
};

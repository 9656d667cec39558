#include "app/RemovalToolApp_win32.h"

#include "run/Names.h"
#include "run/Texts.h"
#include "ui/CommandLine.h"
#include "ui/RemovalToolDlg_win32.h"

// The one application object; built before the kit's entry point runs.
CRemovalToolApp theApp;

CRemovalToolApp::CRemovalToolApp() : CWinApp(nullptr) {}

CRemovalToolApp::~CRemovalToolApp() = default;

BOOL CRemovalToolApp::InitInstance() {
  Enable3dControlsStatic();

  m_hSemaphore.Reset(CreateSemaphoreA(nullptr, 1, 1, names::kSemaphoreName));
  if (!m_hSemaphore.IsValid()) {
    MessageBoxA(nullptr, texts::kSemaphoreFailed, nullptr, MB_ICONEXCLAMATION | MB_OK);
    return FALSE;
  }
  if (WaitForSingleObject(m_hSemaphore.Get(), 0) == WAIT_TIMEOUT) {
    // Another copy holds the count. A silent copy, started by a script with nobody to click the
    // box, leaves without it: the box would hold up the script until it timed out.
    const char* line = GetCommandLineA();
    if (!line || !CommandLineAsksSilent(line))
      MessageBoxA(nullptr, texts::kAlreadyRunning, nullptr, MB_ICONEXCLAMATION | MB_OK);
    m_hSemaphore.Close();
    return FALSE;
  }

  {
    CRemovalToolDlg dlg(nullptr);
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
  }
  // The kit skips its message loop and goes on to ExitInstance.
  return FALSE;
}

int CRemovalToolApp::ExitInstance() {
  if (m_hSemaphore.IsValid()) {
    ReleaseSemaphore(m_hSemaphore.Get(), 1, nullptr);
    m_hSemaphore.Close();
  }
  return 0;
}

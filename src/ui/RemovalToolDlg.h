// The main dialog: banner, progress line, Start, Cancel and About... The removal run is its Start
// handler, and the phases of the run are its members (each phase defines its members in the
// subsystem's own _win32 file).
#pragma once
#include "kit/Kit.h"

class CRemovalToolDlg : public CDialog {
 public:
  explicit CRemovalToolDlg(CWnd* parent = nullptr);
  ~CRemovalToolDlg() override;

  // Run options held by the dialog (set once while it initialises).
  std::uint32_t bExclude = 0;
  std::uint32_t bRunning = 0;
  CString strExclude;
  CButton m_btnCancel;
  CString strStatus;
  std::uint32_t bFixRegistry = 1;
  std::uint32_t bScanMapped = 0;
  HICON m_hIcon = nullptr;

  // Shows PATH in the progress line, shortened with an ellipsis in its middle; 0 in silent mode.
  int ShowStatus(const char* text);

  // The removal run (Run_win32.cpp).
  void OnStart();

  // Command line (CommandLine_win32.cpp): fills the options, bShowHelp and bStartNow.
  void ParseCommandLine();
  std::uint32_t bShowHelp = 0;
  std::uint32_t bStartNow = 0;

  // Process cleanup (src/process).
  void TerminateViralProcesses();

  // File walk (src/scan).
  void ScanAllDrives();
  void ScanFolder(const char* folder);

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnCancel() override;
  bool OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  void OnSysCommand(UINT id, LPARAM lParam);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnAbout();
};

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
  ~CAboutDlg() override;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  bool OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

// Interlocked guard of the Cancel question: starts at -1; a question may be opened only by the
// caller whose increment brings it to 0.
extern volatile LONG g_nCancelPrompt;

// The main dialog: banner, progress line, Start, Cancel and About... The removal run is its Start
// handler, and the phases of the run are its members; each is a short call into its subsystem
// (run/, process/, scan/), which gets what it needs from the dialog as arguments.
#pragma once
#include "kit/Kit_win32.h"
#include "run/RunOptions.h"

class CRemovalToolDlg : public CDialog {
 public:
  explicit CRemovalToolDlg(CWnd* parent = nullptr);
  ~CRemovalToolDlg() override;

  // The run options, set once from the command line while the dialog initialises.
  RunOptions m_options;
  std::uint32_t bRunning = 0;
  CButton m_btnCancel;
  CString strStatus;
  HICON m_hIcon = nullptr;

  // Shows PATH in the progress line, shortened with an ellipsis in its middle; 0 in silent mode.
  int ShowStatus(const char* text);

  // The removal run (RunRemoval, src/run).
  void OnStart();

  // Command line (CommandLine_win32.cpp): fills m_options.
  void ParseCommandLine();

  // Process cleanup (TerminateAllViralProcesses, src/process).
  void TerminateViralProcesses();

  // File walk (Scan_win32.cpp).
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

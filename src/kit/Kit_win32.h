// A small dialog kit of our own over plain Win32: the application object, modal dialogs with
// data exchange, message boxes and text strings, in the classic class-library terms that the
// program is written in. Only what the program needs.
#pragma once
#include <windows.h>

#include "kit/CString.h"
#include "kit/PathLimit.h"

class CWnd {
 public:
  virtual ~CWnd() = default;
  HWND m_hWnd = nullptr;
};

class CButton : public CWnd {};

class CDataExchange {
 public:
  CDataExchange(HWND dialog, BOOL saveAndValidate) : m_hDlg(dialog), m_bSaveAndValidate(saveAndValidate) {}
  HWND m_hDlg;
  BOOL m_bSaveAndValidate;  // TRUE: controls to members; FALSE: members to controls
};

// Attaches control ID to WND (once); the exchange direction does not matter.
void DDX_Control(CDataExchange* pDX, int id, CWnd& wnd);
// Copies a control's text to VALUE, or VALUE to the control.
void DDX_Text(CDataExchange* pDX, int id, CString& value);

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  // Runs the dialog modally, owned by its parent or else by the application's main window; the
  // result is what EndDialog was given, or -1.
  INT_PTR DoModal();
  void EndDialog(int result);
  BOOL UpdateData(BOOL saveAndValidate = TRUE);

  virtual BOOL OnInitDialog();  // the kit's own initialisation: UpdateData(FALSE)
  virtual void OnOK();          // UpdateData(TRUE), then EndDialog(IDOK) when it succeeds
  virtual void OnCancel();      // EndDialog(IDCANCEL)
  virtual void DoDataExchange(CDataExchange* pDX);

 protected:
  // The message map: handle MSG and return true, or return false for the kit's own handling
  // (the system's dialog procedure, and OnOK/OnCancel for the OK and Cancel commands).
  virtual bool OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
};

class CWinApp {
 public:
  explicit CWinApp(const char* appName = nullptr);
  virtual ~CWinApp();

  // Everything happens in InitInstance; when it returns false the kit goes straight to
  // ExitInstance, whose result is the process exit code.
  virtual BOOL InitInstance() { return FALSE; }
  virtual int ExitInstance() { return 0; }

  HINSTANCE m_hInstance = nullptr;
  const char* m_pszAppName = nullptr;  // the program file's name without extension by default
  CWnd* m_pMainWnd = nullptr;

  // Called by the kit's entry point; public so that tests can run an application object.
  int Run(HINSTANCE instance);

 private:
  char m_szTitle[kMaxPath] = {};
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
// A message box with the application title as its caption, owned by the main window when that
// is visible.
int AfxMessageBox(const char* text, UINT type = MB_OK);
// The three-dimensional control look of old; with common controls it only initialises them.
void Enable3dControlsStatic();

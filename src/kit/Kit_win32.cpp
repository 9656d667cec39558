#include "kit/Kit_win32.h"

#include <commctrl.h>

#include "kit/Imports_win32.h"

#include <cstring>
#include <vector>

namespace {
CWinApp* g_pApp = nullptr;
}

// --- data exchange ---------------------------------------------------------------------------

void DDX_Control(CDataExchange* pDX, int id, CWnd& wnd) {
  // An already attached wrapper keeps its handle, so the repeated exchanges of UpdateData leave it
  // alone.
  if (!wnd.m_hWnd) wnd.m_hWnd = GetDlgItem(pDX->m_hDlg, id);
}

void DDX_Text(CDataExchange* pDX, int id, CString& value) {
  HWND control = GetDlgItem(pDX->m_hDlg, id);
  if (!pDX->m_bSaveAndValidate) {
    SetWindowTextA(control, value.c_str());
    return;
  }
  int length = GetWindowTextLengthA(control);
  // One extra char holds the terminator, which GetWindowTextA counts in the size it is given; an
  // empty control still gets a buffer of one.
  std::vector<char> text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, '\0');
  GetWindowTextA(control, text.data(), static_cast<int>(text.size()));
  value.assign(text.data());
}

// --- dialogs ---------------------------------------------------------------------------------

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog() = default;

INT_PTR CDialog::DoModal() {
  HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  if (!parent) {
    // A dialog without a parent of its own is owned by the application's main window, so that it
    // is modal to it: the main window stays disabled until this one ends.
    CWinApp* app = AfxGetApp();
    CWnd* main = app ? app->m_pMainWnd : nullptr;
    if (main && main != this && main->m_hWnd && IsWindow(main->m_hWnd)) parent = main->m_hWnd;
  }
  INT_PTR result = DialogBoxParamA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(m_nIDTemplate), parent,
                                   &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
  // The window is gone once the call returns; with the handle cleared, later UpdateData and
  // EndDialog calls do nothing.
  m_hWnd = nullptr;
  return result;
}

void CDialog::EndDialog(int result) {
  if (m_hWnd) ::EndDialog(m_hWnd, result);
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
  if (!m_hWnd) return FALSE;
  CDataExchange dx(m_hWnd, saveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // UpdateData fails here only without a window, so the fields are copied to the members before
  // the dialog closes.
  if (UpdateData(TRUE)) EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::DoDataExchange(CDataExchange*) {}

bool CDialog::OnWndMsg(UINT, WPARAM, LPARAM, LRESULT*) { return false; }

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CDialog* self = nullptr;
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<CDialog*>(lParam);
    SetWindowLongPtrA(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    // Must be set before OnInitDialog, whose UpdateData(FALSE) returns at once without a window
    // handle.
    self->m_hWnd = hwnd;
    return self->OnInitDialog();
  }
  self = reinterpret_cast<CDialog*>(GetWindowLongPtrA(hwnd, DWLP_USER));
  // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG has stored the object; the
  // system handles those.
  if (!self) return FALSE;

  LRESULT result = 0;
  // The derived class is asked first, so it can take over even the OK and Cancel commands by
  // returning true.
  if (self->OnWndMsg(msg, wParam, lParam, &result)) {
    SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, result);
    // WM_QUERYDRAGICON and the like return their value directly.
    if (msg == WM_QUERYDRAGICON || msg == WM_CTLCOLORSTATIC) return static_cast<INT_PTR>(result);
    return TRUE;
  }
  // BN_CLICKED is 0, so the IDOK and IDCANCEL commands that the dialog manager sends for Enter and
  // Escape pass this test too.
  if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    switch (LOWORD(wParam)) {
      case IDOK:
        self->OnOK();
        return TRUE;
      case IDCANCEL:
        self->OnCancel();
        return TRUE;
    }
  }
  return FALSE;
}

// --- the application -------------------------------------------------------------------------

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName) { g_pApp = this; }

CWinApp::~CWinApp() {
  // An object registered later stays in place when an earlier one is destroyed.
  if (g_pApp == this) g_pApp = nullptr;
}

int CWinApp::Run(HINSTANCE instance) {
  m_hInstance = instance;
  if (!m_pszAppName) {
    // The program file's name without its extension.
    char path[kMaxPath] = {};
    DWORD n = GetModuleFileNameA(instance, path, kMaxPath);
    if (n == 0 || n >= kMaxPath) path[0] = '\0';
    const char* name = path;
    for (const char* p = path; *p; ++p)
      if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    lstrcpynA(m_szTitle, name, kMaxPath);
    if (char* dot = std::strrchr(m_szTitle, '.')) *dot = '\0';
    m_pszAppName = m_szTitle;
  }
  if (InitInstance()) {
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  return ExitInstance();
}

CWinApp* AfxGetApp() { return g_pApp; }

HINSTANCE AfxGetInstanceHandle() {
  // Before Run has stored an instance, the handle of the process's own executable serves instead.
  return (g_pApp && g_pApp->m_hInstance) ? g_pApp->m_hInstance : GetModuleHandleA(nullptr);
}

int AfxMessageBox(const char* text, UINT type) {
  CWinApp* app = AfxGetApp();
  HWND owner = nullptr;
  if (app && app->m_pMainWnd && app->m_pMainWnd->m_hWnd && IsWindowVisible(app->m_pMainWnd->m_hWnd))
    owner = app->m_pMainWnd->m_hWnd;
  const char* caption = (app && app->m_pszAppName) ? app->m_pszAppName : nullptr;
  return MessageBoxA(owner, text, caption, type);
}

void Enable3dControlsStatic() {
  // Looked up at run time: the control library of Windows 95 and NT 4 as first shipped has no
  // InitCommonControlsEx, and a program that imports it does not even load there. The library
  // stays loaded: the dialogs use its classes.
  using PFN_InitCommonControlsEx = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  using PFN_InitCommonControls = void(WINAPI*)();
  static CImport<PFN_InitCommonControlsEx> s_pfnInitCommonControlsEx("comctl32.dll", "InitCommonControlsEx");
  static CImport<PFN_InitCommonControls> s_pfnInitCommonControls("comctl32.dll", "InitCommonControls");
  if (auto initEx = s_pfnInitCommonControlsEx.Get()) {
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_STANDARD_CLASSES};
    initEx(&icc);
  } else if (auto init = s_pfnInitCommonControls.Get()) {
    init();
  }
}

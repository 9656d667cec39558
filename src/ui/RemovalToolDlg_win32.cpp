// The main dialog and the About box.
#include "ui/RemovalToolDlg_win32.h"

#include <cstring>

#include "process/ProcessCleanup_win32.h"
#include "res/resource.h"
#include "run/Log.h"
#include "run/Platform.h"
#include "run/RunPhases.h"
#include "run/RunState.h"
#include "run/Run_win32.h"
#include "run/Texts.h"
#include "run/Version_win32.h"
#include "scan/Scan_win32.h"
#include "ui/StatusText.h"

volatile LONG g_nCancelPrompt = -1;

namespace {

constexpr UINT kDrawFlags = DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX | DT_PATH_ELLIPSIS | DT_MODIFYSTRING;

// The dialog's members as the phases of the removal run.
RunPhases DialogPhases(CRemovalToolDlg& dialog) {
  RunPhases phases;
  phases.pContext = &dialog;
  phases.pfnTerminateViralProcesses = [](void* context) {
    static_cast<CRemovalToolDlg*>(context)->TerminateViralProcesses();
  };
  phases.pfnScanAllDrives = [](void* context) { static_cast<CRemovalToolDlg*>(context)->ScanAllDrives(); };
  phases.pfnShowStatus = [](void* context, const char* text) {
    return static_cast<CRemovalToolDlg*>(context)->ShowStatus(text);
  };
  return phases;
}

// The walk's view of the dialog: its options, its dialog-message filter and its progress line.
ScanSettings WalkSettings(CRemovalToolDlg& dialog) {
  ScanSettings settings;
  settings.bScanMapped = dialog.m_options.bScanMapped != 0;
  settings.bExclude = dialog.m_options.bExclude != 0;
  settings.pszExclude = dialog.m_options.strExclude.c_str();
  settings.walk.hDialog = dialog.m_hWnd;
  settings.walk.pfnShowStatus = [](void* context, const char* path) {
    static_cast<CRemovalToolDlg*>(context)->ShowStatus(path);
  };
  settings.walk.pStatusContext = &dialog;
  return settings;
}

}  // namespace

CRemovalToolDlg::CRemovalToolDlg(CWnd* parent) : CDialog(IDD_CLEAVIX_DIALOG, parent) {
  m_hIcon = LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME));
}

CRemovalToolDlg::~CRemovalToolDlg() = default;

void CRemovalToolDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDCANCEL, m_btnCancel);
  DDX_Text(pDX, IDC_STATUS, strStatus);
}

BOOL CRemovalToolDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  CString title;
  GetVersionTitle(title);
  SetWindowTextA(m_hWnd, title.c_str());

  if (HMENU menu = GetSystemMenu(m_hWnd, FALSE)) {
    char about[128] = {};
    if (LoadStringA(AfxGetInstanceHandle(), IDS_ABOUTBOX, about, sizeof about) > 0 && about[0]) {
      AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuA(menu, MF_STRING, IDM_ABOUTBOX, about);
    }
  }

  SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

  // The platform is decided first, so that everything after it (a silent run included) reads
  // the same answer.
  DetectPlatform();

  // The options of this run come from the command line.
  ParseCommandLine();
  if (m_options.bShowHelp && !m_options.bSilent) AfxMessageBox(texts::kHelp, MB_ICONINFORMATION | MB_OK);
  UpdateData(FALSE);

  // Environment references in the log path are expanded. A path whose expansion does not fit is
  // not cut (a cut path could name a file somewhere else): the log is then not created.
  DWORD needed = ExpandEnvironmentStringsA(m_options.pszLogPath, g_szLogPath, kPathBuffer);
  if (needed == 0 || needed > kPathBuffer) g_szLogPath[0] = '\0';
  m_options.pszLogPath = g_szLogPath;

  if (m_options.bSilent) OnStart();  // the run ends the dialog before it is ever shown
  if (m_options.bStartNow)
    PostMessageA(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(m_hWnd, IDC_START)));
  return TRUE;
}

void CRemovalToolDlg::OnStart() {
  UpdateData(TRUE);
  if (bRunning) return;
  bRunning = 1;
  RunRemoval(m_options, DialogPhases(*this));
  OnOK();
}

void CRemovalToolDlg::TerminateViralProcesses() { TerminateAllViralProcesses(); }

void CRemovalToolDlg::ScanAllDrives() { ::ScanAllDrives(WalkSettings(*this)); }

void CRemovalToolDlg::ScanFolder(const char* folder) { ::ScanFolder(WalkSettings(*this), folder); }

int CRemovalToolDlg::ShowStatus(const char* text) {
  if (m_options.bSilent) return 0;
  char buffer[kStatusBuffer];
  CopyStatusText(text, buffer);

  HDC dc = GetDC(m_hWnd);
  RECT rect = {};
  GetClientRect(GetDlgItem(m_hWnd, IDC_STATUS), &rect);
  if (dc) {
    DrawTextExA(dc, buffer, -1, &rect, kDrawFlags, nullptr);
    ReleaseDC(m_hWnd, dc);
  }
  strStatus = buffer;
  UpdateData(FALSE);
  return 1;
}

void CRemovalToolDlg::OnCancel() {
  if (!bRunning) {
    CDialog::OnCancel();
    return;
  }
  if (InterlockedIncrement(&g_nCancelPrompt) != 0) {
    // The question is already open.
    InterlockedDecrement(&g_nCancelPrompt);
    return;
  }
  CString caption;
  GetVersionTitle(caption);
  if (MessageBoxA(nullptr, texts::kCancelQuestion, caption.c_str(), MB_ICONQUESTION | MB_YESNO) == IDYES) {
    CopyMessageText(texts::kScanCancelled);
    WriteLog();
    g_bCancelled = 1;
  }
  InterlockedDecrement(&g_nCancelPrompt);
}

void CRemovalToolDlg::OnAbout() {
  CAboutDlg about;
  about.DoModal();
}

void CRemovalToolDlg::OnSysCommand(UINT id, LPARAM lParam) {
  (void)lParam;
  if ((id & 0xFFF0) == IDM_ABOUTBOX) OnAbout();
}

void CRemovalToolDlg::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWnd, &ps);
  SendMessageA(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT rect;
  GetClientRect(m_hWnd, &rect);
  int x = (rect.right - rect.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
  int y = (rect.bottom - rect.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(dc, x, y, m_hIcon);
  EndPaint(m_hWnd, &ps);
}

HCURSOR CRemovalToolDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

bool CRemovalToolDlg::OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) != IDM_ABOUTBOX) return false;  // move, minimise, close...
      OnSysCommand(static_cast<UINT>(wParam), lParam);
      return true;
    case WM_PAINT:
      if (!IsIconic(m_hWnd)) return false;
      OnPaint();
      return true;
    case WM_QUERYDRAGICON:
      *result = reinterpret_cast<LRESULT>(OnQueryDragIcon());
      return true;
    case WM_WINDOWPOSCHANGING:
      // A silent run has nobody at the screen: whatever asks to show the dialog (the system's
      // dialog manager once the run is over, a message dispatched by the walk), it stays hidden.
      if (m_options.bSilent && lParam) reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_SHOWWINDOW;
      return false;
    case WM_COMMAND:
      if (HIWORD(wParam) != BN_CLICKED) return false;
      if (LOWORD(wParam) == IDC_START) {
        OnStart();
        return true;
      }
      if (LOWORD(wParam) == IDC_ABOUT) {
        OnAbout();
        return true;
      }
      return false;
  }
  return false;
}

// --- About box -------------------------------------------------------------------------------

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX, nullptr) {}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::DoDataExchange(CDataExchange* pDX) { CDialog::DoDataExchange(pDX); }

bool CAboutDlg::OnWndMsg(UINT, WPARAM, LPARAM, LRESULT*) { return false; }

BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // The first static without an id is the version line; it reads like the main title.
  for (HWND child = GetWindow(m_hWnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if ((GetDlgCtrlID(child) & 0xFFFF) == 0xFFFF) {
      CString title;
      GetVersionTitle(title);
      SetWindowTextA(child, title.c_str());
      break;
    }
  }
  return TRUE;
}

// The removal run: the Start handler of the main dialog, and its closing report.
#include <windows.h>

#include "res/resource.h"
#include "run/Log.h"
#include "run/Log_win32.h"
#include "run/Platform.h"
#include "run/Report.h"
#include "run/Rights.h"
#include "run/Rights_win32.h"
#include "run/RunState.h"
#include "run/Texts.h"
#include "run/Version_win32.h"
#include "ui/RemovalToolDlg.h"

namespace {

// The registry repair of this tool has no entries to apply; it changes nothing.
void FixRegistry() {}

CString KnowledgeBaseAddress() {
  char address[kPathBuffer] = {};
  LoadStringA(AfxGetInstanceHandle(), IDS_KB_ADDRESS, address, sizeof address);
  return CString(address);
}

void ReportOutcome(bool rightsRefused, bool keptSystemRestore) {
  ReportInputs in;
  in.rightsRefused = rightsRefused;
  in.counters = g_counters;
  in.cancelled = g_bCancelled != 0;
  in.keptSystemRestore = keptSystemRestore;
  in.nt4OrOlder = g_platform.bNT4OrOlder != 0;
  in.virusName = g_szMessage ? g_szMessage : "";
  in.kbAddress = KnowledgeBaseAddress();
  ReportPlan plan = ComposeReport(in);

  for (const std::string& line : plan.lines) {
    CopyMessageText(line.c_str());
    AddReportLine();
  }

  if (bSilent) {
    CopyMessageText(texts::kSilentMode);
    WriteLog();
    return;
  }
  CString caption;
  GetVersionTitle(caption);
  MessageBoxA(nullptr, g_strReport.c_str(), caption.c_str(), MB_OK | ClosingIcon(plan.icon, g_bCancelled != 0));
  if (g_platform.bWinME) SystemRestoreReminder();
}

}  // namespace

void CRemovalToolDlg::OnStart() {
  UpdateData(TRUE);
  if (bRunning) return;
  bRunning = 1;

  OpenLogFile();
  DetectPlatform();

  bool keptSystemRestore = false;
  if (!bSilent && g_platform.bWinME) {
    RestoreCheck check = SystemRestoreStartCheck();
    if (check == RestoreCheck::Stop) {
      CloseLogFile();
      OnOK();
      return;
    }
    keptSystemRestore = check == RestoreCheck::GoOnKeptRestore;
  }

  // Rights: asked on both families, required on the NT family only.
  std::uint32_t admin = 0;
  IsUserAdmin(&admin);
  bool debug = g_platform.bNT ? EnableDebugPrivilege() : false;
  bool rightsRefused = AreRightsRefused(g_platform.bNT, debug, admin);

  if (!rightsRefused) {
    TerminateViralProcesses();
    if (bFixRegistry) FixRegistry();
    ScanAllDrives();
    ShowStatus(texts::kProcedureCompleted);
    FormatMessageText("%s", texts::kVirusName);
  }

  ReportOutcome(rightsRefused, keptSystemRestore);
  CloseLogFile();
  OnOK();
}

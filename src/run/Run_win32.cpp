// The removal run: the sequence behind the main dialog's Start, and its closing report.
#include "run/Run_win32.h"

#include <windows.h>

#include "infection/AttributeNote_win32.h"
#include "kit/Kit_win32.h"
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

namespace {

// The registry repair of this tool has no entries to apply; it changes nothing.
void FixRegistry() {}

CString KnowledgeBaseAddress() {
  char address[kPathBuffer] = {};
  LoadStringA(AfxGetInstanceHandle(), IDS_KB_ADDRESS, address, sizeof address);
  return CString(address);
}

void ReportOutcome(const RunOptions& options, bool rightsRefused, bool keptSystemRestore) {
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

  if (options.bSilent) {
    CopyMessageText(texts::kSilentMode);
    WriteLog();
    return;
  }
  CString caption;
  GetVersionTitle(caption);
  MessageBoxA(nullptr, g_strReport.c_str(), caption.c_str(), MB_OK | ClosingIcon(plan.icon, g_bCancelled != 0));
  if (g_platform.bWinME) SystemRestoreReminder(options.bSilent);
}

}  // namespace

void RunRemoval(const RunOptions& options, const RunPhases& phases) {
  OpenLogFile(options.pszLogPath);
  DetectPlatform();  // decided while the dialog initialised; this call only makes sure

  bool keptSystemRestore = false;
  if (!options.bSilent && g_platform.bWinME) {
    RestoreCheck check = SystemRestoreStartCheck(options.bSilent);
    if (check == RestoreCheck::Stop) {
      CloseLogFile();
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
    phases.pfnTerminateViralProcesses(phases.pContext);
    if (options.bFixRegistry) FixRegistry();
    // Attributes an ended run cleared for a repair go back before the walk meets that file.
    CAttributeNote& note = RunAttributeNote();
    note.FinishLeft();
    phases.pfnScanAllDrives(phases.pContext);
    note.Remove();
    phases.pfnShowStatus(phases.pContext, texts::kProcedureCompleted);
    FormatMessageText("%s", texts::kVirusName);
  }

  ReportOutcome(options, rightsRefused, keptSystemRestore);
  CloseLogFile();
}

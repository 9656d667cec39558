// The closing report: its lines and the icon of its box, decided from the run's outcome. Which
// form of report a run gets is decided here; its lines and their order are run/ReportGrammar.h's.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "run/ReportGrammar.h"
#include "run/RunState.h"

inline constexpr unsigned kIconStop = 16;
inline constexpr unsigned kIconExclamation = 48;
inline constexpr unsigned kIconInformation = 64;

struct ReportInputs {
  bool rightsRefused = false;
  RunCounters counters;
  bool cancelled = false;
  bool keptSystemRestore = false;
  bool nt4OrOlder = false;
  bool dryRun = false;    // cleavix-offline --dry-run: nothing was changed
  std::string virusName;  // what the message buffer holds when the report begins
  std::string kbAddress;  // the knowledge-base search page
};

struct ReportPlan {
  std::vector<std::string> lines;  // each goes to the log and the report text
  unsigned icon = kIconInformation;
};

ReportPlan ComposeReport(const ReportInputs& in);

// The icon the closing box shows: a cancelled run always shows the exclamation icon.
inline unsigned ClosingIcon(unsigned icon, bool cancelled) { return cancelled ? kIconExclamation : icon; }

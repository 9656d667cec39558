#include "run/Report.h"

#include <cstdio>

#include "run/Texts.h"

namespace {

std::string Format(const char* format, std::uint32_t n, const char* s = nullptr) {
  char line[256];
  if (s)
    std::snprintf(line, sizeof line, format, static_cast<int>(n), s);
  else
    std::snprintf(line, sizeof line, format, static_cast<int>(n));
  return line;
}

std::string FormatName(const char* format, const std::string& name) {
  char line[512];
  std::snprintf(line, sizeof line, format, name.c_str());
  return line;
}

}  // namespace

ReportPlan ComposeReport(const ReportInputs& in) {
  ReportPlan plan;
  auto& lines = plan.lines;
  const RunCounters& c = in.counters;

  if (in.rightsRefused) {
    lines.push_back(texts::kNoAdminRights);
    lines.push_back(texts::kContactAdmin);
    plan.icon = kIconExclamation;
    return plan;
  }

  if (!c.VirusFound()) {
    if (in.cancelled) {
      lines.push_back(in.virusName + texts::kNotFoundButCancelled);
      lines.push_back(texts::kCancelledBeforeEnd);
    } else {
      lines.push_back(in.virusName + texts::kNotFound);
    }
    // Not found in what was scanned; what could not be reached was not.
    if (c.nUnreached != 0) {
      lines.push_back(Format(texts::kCountUnreached, c.nUnreached));
      plan.icon = kIconExclamation;
    }
    return plan;
  }

  if (c.nNotDeleted == 0 && in.cancelled) {
    // Everything found is gone, but the walk stopped early: what it did not reach may still be
    // infected, so the report does not say the machine is clean.
    lines.push_back(in.virusName + texts::kRemovedButCancelled);
    lines.push_back(texts::kCancelledBeforeEnd);
  } else if (c.nNotDeleted == 0 && c.nUnreached != 0) {
    // The same for a walk that went to its end but could not reach everything.
    lines.push_back(in.virusName + texts::kRemovedButUnreached);
    lines.push_back(texts::kUnreachedSomeEntries);
  } else if (c.nNotDeleted == 0) {
    lines.push_back(in.virusName + texts::kRemoved);
    lines.push_back(texts::kFromYourComputer);
  } else {
    lines.push_back(FormatName(texts::kRemovalUnsuccessful, texts::kVirusName));
    if (c.nNotDeleted >= 2)
      lines.push_back(Format(texts::kCouldNotDeleteMany, c.nNotDeleted, texts::kVirusName));
    else
      lines.push_back(FormatName(texts::kCouldNotDeleteOne, texts::kVirusName));
    if (in.keptSystemRestore) {
      lines.push_back(texts::kRestoreAdvice1);
      lines.push_back(texts::kRestoreAdvice2);
      lines.push_back(texts::kRestoreAdvice3);
      lines.push_back(texts::kRestoreAdvice4);
    } else {
      lines.push_back(in.nt4OrOlder ? texts::kBootVga : texts::kBootSafe);
    }
    lines.push_back(texts::kManual1);
    lines.push_back(texts::kManual2);
    lines.push_back(texts::kMoreInfo);
    lines.push_back(texts::kSearchKb);
    lines.push_back(in.kbAddress);
  }
  // Found and nothing left, yet not everything seen: a warning, not the stop of a failure.
  plan.icon = (c.nNotDeleted == 0 && c.nUnreached != 0) ? kIconExclamation : kIconStop;

  lines.push_back("");
  lines.push_back(texts::kHereIsTheReport);
  lines.push_back("");
  lines.push_back(Format(texts::kCountScanned, c.nScanned));
  lines.push_back(Format(texts::kCountDeleted, c.nDeleted));
  lines.push_back(Format(texts::kCountRepaired, c.nRepaired));
  lines.push_back(Format(texts::kCountProcesses, c.nProcessesTerminated));
  lines.push_back(Format(texts::kCountRegistry, c.nRegistryFixed));
  if (c.nUnreached != 0) lines.push_back(Format(texts::kCountUnreached, c.nUnreached));
  return plan;
}

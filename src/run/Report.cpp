#include "run/Report.h"

namespace {

std::uint32_t CountOf(ReportCount count, const RunCounters& c) {
  switch (count) {
    case ReportCount::kScanned: return c.nScanned;
    case ReportCount::kDeleted: return c.nDeleted;
    case ReportCount::kRepaired: return c.nRepaired;
    case ReportCount::kProcesses: return c.nProcessesTerminated;
    case ReportCount::kRegistry: return c.nRegistryFixed;
    case ReportCount::kNotDeleted: return c.nNotDeleted;
    case ReportCount::kUnreached: return c.nUnreached;
    case ReportCount::kNone:
    case ReportCount::kUnexamined: break;
  }
  return 0;
}

// The form of report the run gets.
ReportForm FormOfReport(const ReportInputs& in) {
  const RunCounters& c = in.counters;
  if (in.rightsRefused) return ReportForm::kRefused;
  if (!c.VirusFound()) return in.cancelled ? ReportForm::kNotFoundButCancelled : ReportForm::kNotFound;
  if (in.dryRun) return ReportForm::kDryFound;
  if (c.nNotDeleted != 0) return ReportForm::kUnsuccessful;
  // Everything found is gone; a walk that stopped early or could not reach everything has not
  // seen the whole machine.
  if (in.cancelled) return ReportForm::kRemovedButCancelled;
  if (c.nUnreached != 0) return ReportForm::kRemovedButUnreached;
  return ReportForm::kRemoved;
}

// The facts that choose among the form's lines.
ReportFacts FactsOfReport(const ReportInputs& in) {
  ReportFacts facts;
  facts.bCancelled = in.cancelled;
  facts.bUnreached = in.counters.nUnreached != 0;
  facts.nLeft = in.counters.nNotDeleted;
  facts.bRestoreKept = in.keptSystemRestore;
  facts.bOldWindows = in.nt4OrOlder;
  return facts;
}

}  // namespace

ReportPlan ComposeReport(const ReportInputs& in) {
  ReportPlan plan;
  const ReportForm form = FormOfReport(in);
  const ReportFacts facts = FactsOfReport(in);
  for (const ReportRow& row : RowsOf(form))
    if (Holds(row.when, facts))
      plan.lines.push_back(RenderLine(row.line, in.virusName, CountOf(TextOf(row.line).count, in.counters), in.kbAddress));

  switch (form) {
    case ReportForm::kRefused:
      plan.icon = kIconExclamation;
      break;
    case ReportForm::kNotFound:
    case ReportForm::kNotFoundButCancelled:
      // Not found in what was scanned, but not everything was: a warning.
      plan.icon = facts.bUnreached ? kIconExclamation : kIconInformation;
      break;
    default:
      // Found and nothing left, yet not everything seen: a warning, not the stop of a failure.
      plan.icon = (in.counters.nNotDeleted == 0 && facts.bUnreached) ? kIconExclamation : kIconStop;
      break;
  }
  return plan;
}

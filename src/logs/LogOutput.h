// What cleavix-logs prints and writes from the machines' summaries: the lines of standard
// output, the CSV rows and the summary page. Portable.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logs/LogReader.h"

struct MachineLog {
  std::string strMachine;  // the log's file name without its extension
  std::string strPath;     // where the log was read
  LogSummary summary;
};

// Worst outcome first, then by machine name.
void SortWorstFirst(std::vector<MachineLog>& machines);

std::array<std::uint64_t, kOutcomeCount> CountOutcomes(const std::vector<MachineLog>& machines);

// The log's bytes as UTF-8: valid UTF-8 is kept, every other byte is read as Windows-1252 (the
// ANSI code page the tool's text is written in on Western Windows).
std::string ToUtf8(std::string_view bytes);

// One line per machine (without its line end), and the totals line.
std::string ComposeMachineLine(const MachineLog& machine);
std::string ComposeTotalsLine(const std::vector<MachineLog>& machines);

// The texts the logs give (names, paths, reasons) are shown on the terminal with every control,
// bidirectional, zero-width and C1 character as '?' and its bytes' hexadecimal digits (the
// offline cleaner's escape); the CSV and the page show the same but for the C0 controls, which
// the CSV quotes and the page shows as U+FFFD.

// RFC 4180: the header and one row per machine, CR LF after each.
std::string ComposeCsv(const std::vector<MachineLog>& machines);

// One HTML page that loads nothing from anywhere: no script, no link, no image.
std::string ComposeHtml(const std::vector<MachineLog>& machines);

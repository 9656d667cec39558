// The texts of cleavix-logs itself, each once. The lines it reads are the tool's, in
// run/Texts.h, and the closing report's order is run/ReportGrammar.h's; none is spelt here.
#pragma once

namespace logs_texts {

inline constexpr char kName[] = "cleavix-logs";
// A printf format: its %s takes CLEAVIX_VERSION, which is "0" unless the build defines it.
inline constexpr char kVersion[] = "cleavix-logs %s\n";
// Printed with fputs, so a percent sign here would appear as it is. Options and exit statuses
// described here have to be kept in step with ParseOptions and the constants of LogsRun.h.
inline constexpr char kHelp[] =
    "Usage: cleavix-logs [--csv FILE] [--html FILE] [--quiet] PATH...\n"
    "Summarises the logs that Cleavix.exe /S /LOG=... (or cleavix-offline --log) wrote on many\n"
    "machines. A PATH is a log file or a folder of them (its *.log files, not recursive); a\n"
    "machine's name is its log's file name without the extension.\n"
    "\n"
    "  --csv FILE   also write one row per machine to FILE (RFC 4180, UTF-8)\n"
    "  --html FILE  also write a summary page to FILE (one self-contained file)\n"
    "  -q, --quiet  print nothing but errors\n"
    "  -h, --help   show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Outcomes, worst first: left (found, and files remain), cancelled (the scan was cancelled),\n"
    "refused (no administrator rights: nothing was scanned), incomplete (no whole closing report:\n"
    "the run died, was stopped or is still going), unreadable (not a log of the tool, and why),\n"
    "removed (found, nothing left), clean (not found). A log is clean or removed only when every\n"
    "line of it is one the tool writes.\n"
    "\n"
    "Exit status: 0 every machine is clean or removed; 1 some machine is not; 3 bad usage, a PATH\n"
    "that cannot be read, no log found, or an output file that cannot be written.\n";

// Error adds the program name and the line feed, so these texts carry neither. It passes strings
// only, so a conversion other than %s would misread its argument.
inline constexpr char kOptUnknown[] = "unknown option '%s' (try --help)";
inline constexpr char kOptNeedsValue[] = "option '%s' needs a FILE";
inline constexpr char kOptTwice[] = "option '%s' is given more than once";
// Handed over as the argument of "%s", not as a format; kNoLogFound goes the same way.
inline constexpr char kNoPath[] = "no PATH given (try --help)";
// Takes the path first and the system's reason second.
inline constexpr char kPathMissing[] = "cannot read '%s': %s";
inline constexpr char kNoLogFound[] = "no log found in the PATHs given";
inline constexpr char kCannotWrite[] = "cannot write '%s': %s";

// Reasons for an entry that is not read.
inline constexpr char kNotRegular[] = "not a regular file";
// Ends up in strWhy as the reason for that one machine; the run goes on.
inline constexpr char kLinkNotFollowed[] = "a symbolic link in the folder: not followed";
// Filled by Because, which cuts the whole sentence at 511 bytes.
inline constexpr char kCannotOpen[] = "the file cannot be opened: %s";
inline constexpr char kReadFailed[] = "the file could not be read to its end";

// Standard output.
inline constexpr char kLeftFilesLabel[] = "left:";
// %llu needs an unsigned long long. A std::uint64_t count has to be cast to it, because on 64-bit
// Linux that type is unsigned long. The same holds for the other counts below.
inline constexpr char kMoreFiles[] = "and %llu more";
inline constexpr char kTotals[] = "%llu machines:";

// The CSV header.
inline constexpr char kCsvHeader[] = "machine,outcome,scanned,deleted,repaired,processes,not_deleted,left_files";

// The summary page.
inline constexpr char kHtmlTitle[] = "Quillmoth on %llu machines";
inline constexpr char kHtmlAttention[] = "Machines that need attention: %llu.";
// True only when each outcome is kClean or kRemoved, the test RunLogs makes before it returns
// kLogsAllWell.
inline constexpr char kHtmlAllWell[] = "Every machine is clean or has had the virus removed.";
inline constexpr char kHtmlMachines[] = "Machines";
// Already markup, so it must not be escaped. A table row under it needs eight cells in this order.
inline constexpr char kHtmlColumns[] =
    "<th>Machine</th><th>Outcome</th><th>Scanned</th><th>Deleted</th><th>Repaired</th>"
    "<th>Processes</th><th>Not deleted</th><th>Details</th>";
inline constexpr char kHtmlLeftHeading[] = "Machines still infected";
inline constexpr char kHtmlLeftFiles[] = "Files the tool could neither repair nor delete:";
inline constexpr char kHtmlAdvice[] = "What the tool's report advises:";
inline constexpr char kHtmlNoAdvice[] =
    "The log has no closing report with advice: run the tool on this machine again and let it finish.";

}  // namespace logs_texts

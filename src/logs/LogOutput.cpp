#include "logs/LogOutput.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "logs/LogsTexts.h"
#include "scan/ShownName.h"

namespace {

// Windows-1252 at 0x80..0x9F; its other high bytes are the same code points as Latin-1. The five
// bytes it leaves undefined keep their C1 code points.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes at most three bytes, which covers its callers: they pass values from the Windows-1252
// table, at most 0x2122, or single bytes. For 0x20AC the parts are 0x2, 0x02 and 0x2C, giving E2
// 82 AC.
void AppendCodePoint(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The length of the valid UTF-8 sequence at BYTES[I], or 0.
std::size_t Utf8Length(std::string_view bytes, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  unsigned char b = at(i);
  std::size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
  // A sequence cut off by the end of the text counts as no sequence, which also keeps the reads
  // below within BYTES.
  if (n == 0 || i + n > bytes.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  if (n == 3 && b == 0xE0 && at(i + 1) < 0xA0) return 0;  // overlong
  if (n == 3 && b == 0xED && at(i + 1) >= 0xA0) return 0;  // surrogates
  if (n == 4 && b == 0xF0 && at(i + 1) < 0x90) return 0;   // overlong
  if (n == 4 && b == 0xF4 && at(i + 1) >= 0x90) return 0;  // past U+10FFFF
  return n;
}

// For a terminal: every control character and every character that steers the layout (C1
// controls, bidirectional and zero-width characters) as '?' and its bytes' hexadecimal digits,
// as the offline cleaner shows names.
std::string Printable(std::string_view bytes) { return EscapeShownText(ToUtf8(bytes)); }

// For the page and the CSV: the characters that reorder or hide text escaped as on the terminal,
// so that a forged log cannot make a name or a path read otherwise than it is (a right-to-left
// override before "txt.exe" shows it as "exe.txt"); controls are each format's own business.
std::string LayoutShown(std::string_view bytes) { return EscapeLayoutText(ToUtf8(bytes)); }

std::string Html(std::string_view bytes) {
  std::string out;
  for (char c : LayoutShown(bytes)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) out += "&#xFFFD;";
        else out.push_back(c);
    }
  }
  return out;
}

// A field a spreadsheet would take for a formula (one that begins with '=', '+', '-', '@', a tab
// or a CR) gets a single quote in front, inside the quotes: the cell shows the text as it is.
std::string CsvField(std::string_view bytes) {
  std::string text = LayoutShown(bytes);
  const bool formula = !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
  if (!formula && text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = formula ? "\"'" : "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// An unknown count gives an empty text, which keeps it apart from a known count of 0.
std::string CountText(const LogCount& c) { return c.bKnown ? std::to_string(c.n) : std::string(); }

// FORMAT must hold a single conversion for an unsigned long long, such as %llu. A result over 127
// characters is cut.
std::string Format(const char* format, unsigned long long n) {
  char text[128];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

bool HasCounts(const LogSummary& s) {
  return s.scanned.bKnown || s.deleted.bKnown || s.repaired.bKnown || s.processes.bKnown || s.notDeleted.bKnown;
}

// "why" and the notes, in one sentence each.
std::string Details(const LogSummary& s) {
  std::string text = s.strWhy;
  for (const std::string& note : s.notes) {
    if (!text.empty()) text += "; ";
    text += note;
  }
  return text;
}

// Indexed by the outcome's numeric value, so the order here must follow LogOutcome.
constexpr const char* kColours[kOutcomeCount] = {
    "#c62828",  // left
    "#ef6c00",  // cancelled
    "#8e24aa",  // refused
    "#f9a825",  // incomplete
    "#616161",  // unreadable
    "#1565c0",  // removed
    "#2e7d32",  // clean
};

}  // namespace

// A lower outcome value counts as worse. Machine name and then path break ties, so the order does
// not depend on how the logs were found; entries equal in all three keep their order.
void SortWorstFirst(std::vector<MachineLog>& machines) {
  std::stable_sort(machines.begin(), machines.end(), [](const MachineLog& a, const MachineLog& b) {
    if (a.summary.outcome != b.summary.outcome) return a.summary.outcome < b.summary.outcome;
    if (a.strMachine != b.strMachine) return a.strMachine < b.strMachine;
    return a.strPath < b.strPath;
  });
}

std::array<std::uint64_t, kOutcomeCount> CountOutcomes(const std::vector<MachineLog>& machines) {
  std::array<std::uint64_t, kOutcomeCount> counts{};
  // The outcome is used as an index unchecked, so it must lie between 0 and kOutcomeCount - 1.
  for (const MachineLog& m : machines) ++counts[static_cast<int>(m.summary.outcome)];
  return counts;
}

// Decides anew at each position: ASCII is copied, an accepted UTF-8 sequence is kept whole, and
// any other byte is read as Windows-1252. So C3 A9 stays as it is, while a lone E9 before a space
// becomes C3 A9; text that mixes both encodings still comes out readable.
std::string ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (std::size_t n = Utf8Length(bytes, i)) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    // Bytes from 0xA0 on equal their code points; only 0x80 to 0x9F need the table.
    AppendCodePoint(out, b < 0xA0 ? kCp1252High[b - 0x80] : b);
    ++i;
  }
  return out;
}

std::string ComposeMachineLine(const MachineLog& m) {
  const LogSummary& s = m.summary;
  char head[64];
  std::snprintf(head, sizeof head, "%-10s  ", OutcomeName(s.outcome));
  std::string line = head + Printable(m.strMachine);
  if (HasCounts(s)) {
    // Only the counts the log states.
    const std::pair<const char*, const LogCount*> counts[] = {{"scanned", &s.scanned}, {"deleted", &s.deleted},
        {"repaired", &s.repaired}, {"processes", &s.processes}, {"not deleted", &s.notDeleted}};
    // Two spaces set the first stated count off from the machine name, and commas part the rest,
    // as in "scanned 120, deleted 3".
    const char* separator = "  ";
    for (const auto& [name, count] : counts) {
      if (!count->bKnown) continue;
      line += separator + std::string(name) + " " + CountText(*count);
      separator = ", ";
    }
  }
  if (!s.leftFiles.empty()) {
    line += std::string("  ") + logs_texts::kLeftFilesLabel;
    for (std::size_t i = 0; i < s.leftFiles.size(); ++i) line += (i ? ", " : " ") + Printable(s.leftFiles[i]);
    if (s.nMoreLeftFiles) line += " " + Format(logs_texts::kMoreFiles, s.nMoreLeftFiles);
  }
  std::string details = Details(s);
  if (!details.empty()) line += "  (" + Printable(details) + ")";
  return line;
}

std::string ComposeTotalsLine(const std::vector<MachineLog>& machines) {
  auto counts = CountOutcomes(machines);
  std::string line = Format(logs_texts::kTotals, machines.size());
  bool first = true;
  for (int i = 0; i < kOutcomeCount; ++i) {
    // Outcomes that no machine has are left out of the line.
    if (!counts[i]) continue;
    line += (first ? " " : ", ") + std::to_string(counts[i]) + " " + OutcomeName(static_cast<LogOutcome>(i));
    first = false;
  }
  return line;
}

std::string ComposeCsv(const std::vector<MachineLog>& machines) {
  std::string out = std::string(logs_texts::kCsvHeader) + "\r\n";
  for (const MachineLog& m : machines) {
    const LogSummary& s = m.summary;
    std::string files;
    // The file names share one CSV field, parted by "|". CsvField converts and quotes the joined
    // text, so a comma in a name does not split the column.
    for (std::size_t i = 0; i < s.leftFiles.size(); ++i) files += (i ? "|" : "") + s.leftFiles[i];
    out += CsvField(m.strMachine) + "," + OutcomeName(s.outcome) + "," + CountText(s.scanned) + "," +
           CountText(s.deleted) + "," + CountText(s.repaired) + "," + CountText(s.processes) + "," +
           CountText(s.notDeleted) + "," + CsvField(files) + "\r\n";
  }
  return out;
}

std::string ComposeHtml(const std::vector<MachineLog>& machines) {
  const auto counts = CountOutcomes(machines);
  const std::uint64_t total = machines.size();
  const std::uint64_t good = counts[static_cast<int>(LogOutcome::kRemoved)] + counts[static_cast<int>(LogOutcome::kClean)];
  // Starts at 1 so that the bar widths below never divide by zero when the list is empty.
  std::uint64_t most = 1;
  for (auto c : counts) most = std::max<std::uint64_t>(most, c);
  const std::string title = Format(logs_texts::kHtmlTitle, total);

  std::string h;
  h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Nothing may load from anywhere: no script, no image, no font, no frame.
  h += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n";
  h += "<title>" + Html(title) + "</title>\n<style>\n";
  h += "body{font-family:sans-serif;margin:2em auto;max-width:72em;padding:0 1em;color:#212121;background:#fafafa}\n"
       "h1{margin-bottom:.2em}.lead{font-size:1.2em;margin-top:0}\n"
       ".bars{margin:1.5em 0;border-collapse:collapse}.bars td{padding:.25em .5em;border:0}\n"
       ".bars .name{text-align:right;font-weight:bold;width:7em}.bars .track{width:40em;background:#eee}\n"
       ".bars .fill{height:1.4em;min-width:2px}.bars .n{font-variant-numeric:tabular-nums}\n"
       "table.machines{border-collapse:collapse;width:100%;background:#fff}\n"
       ".machines th,.machines td{border-bottom:1px solid #ddd;padding:.4em .6em;text-align:left;vertical-align:top}\n"
       ".machines td.num{text-align:right;font-variant-numeric:tabular-nums}\n"
       ".badge{display:inline-block;color:#fff;border-radius:.8em;padding:.1em .7em;font-weight:bold}\n"
       ".left{border-left:.4em solid #c62828;background:#fff;margin:1em 0;padding:.5em 1em}\n"
       "code{font-size:.95em}.advice{white-space:pre-wrap;font-family:monospace;background:#f5f5f5;padding:.5em}\n";
  h += "</style>\n</head>\n<body>\n";
  h += "<h1>" + Html(title) + "</h1>\n<p class=\"lead\">";
  // Removed and clean machines count as good; the remaining ones make up the number in the
  // attention text.
  h += total == good ? Html(logs_texts::kHtmlAllWell) : Html(Format(logs_texts::kHtmlAttention, total - good));
  h += "</p>\n";

  // The totals: one bar per outcome, each as long as its share of the largest.
  h += "<table class=\"bars\">\n";
  for (int i = 0; i < kOutcomeCount; ++i) {
    // Whole per cent, rounded down: with counts of 3 and 8 the bars are 37 and 100 wide. The
    // style's min-width keeps a sliver visible even at 0.
    const unsigned width = static_cast<unsigned>(counts[i] * 100 / most);
    h += "<tr class=\"bar-" + std::string(OutcomeName(static_cast<LogOutcome>(i))) + "\"><td class=\"name\">" +
         OutcomeName(static_cast<LogOutcome>(i)) + "</td><td class=\"track\"><div class=\"fill\" style=\"width:" +
         std::to_string(width) + "%;background:" + kColours[i] + "\"></div></td><td class=\"n\">" +
         std::to_string(counts[i]) + "</td></tr>\n";
  }
  h += "</table>\n";

  h += "<h2>" + Html(logs_texts::kHtmlMachines) + "</h2>\n<table class=\"machines\">\n<thead><tr>";
  // Inserted without Html(), as the constant supplies the markup of the header cells. Its columns
  // must match the cells written per row: machine, outcome, the five counts and the details.
  h += logs_texts::kHtmlColumns;
  h += "</tr></thead>\n<tbody>\n";
  for (const MachineLog& m : machines) {
    const LogSummary& s = m.summary;
    const int o = static_cast<int>(s.outcome);
    h += "<tr class=\"machine\" data-outcome=\"" + std::string(OutcomeName(s.outcome)) + "\"><td>" + Html(m.strMachine) +
         "</td><td><span class=\"badge\" style=\"background:" + kColours[o] + "\">" + OutcomeName(s.outcome) +
         "</span></td>";
    for (const LogCount* c : {&s.scanned, &s.deleted, &s.repaired, &s.processes, &s.notDeleted})
      h += "<td class=\"num\">" + CountText(*c) + "</td>";
    h += "<td>" + Html(Details(s)) + "</td></tr>\n";
  }
  h += "</tbody>\n</table>\n";

  bool heading = false;
  for (const MachineLog& m : machines) {
    const LogSummary& s = m.summary;
    // A machine gets a section when its outcome is kLeft or when it lists left files, whatever its
    // outcome.
    if (s.leftFiles.empty() && s.outcome != LogOutcome::kLeft) continue;
    // Written with the first section only, so a page without sections has no empty heading.
    if (!heading) h += "<h2>" + Html(logs_texts::kHtmlLeftHeading) + "</h2>\n";
    heading = true;
    h += "<section class=\"left\">\n<h3>" + Html(m.strMachine) + "</h3>\n";
    if (!s.leftFiles.empty()) {
      h += "<p>" + Html(logs_texts::kHtmlLeftFiles) + "</p>\n<ul>\n";
      for (const std::string& f : s.leftFiles) h += "<li><code>" + Html(f) + "</code></li>\n";
      if (s.nMoreLeftFiles) h += "<li>" + Html(Format(logs_texts::kMoreFiles, s.nMoreLeftFiles)) + "</li>\n";
      h += "</ul>\n";
    }
    if (!s.advice.empty()) {
      h += "<p>" + Html(logs_texts::kHtmlAdvice) + "</p>\n<div class=\"advice\">";
      // The line breaks are added outside Html(), which would replace them, and show on the page
      // because the advice class uses pre-wrap.
      for (std::size_t i = 0; i < s.advice.size(); ++i) h += (i ? "\n" : "") + Html(s.advice[i]);
      h += "</div>\n";
    } else {
      h += "<p>" + Html(logs_texts::kHtmlNoAdvice) + "</p>\n";
    }
    h += "</section>\n";
  }
  h += "</body>\n</html>\n";
  return h;
}

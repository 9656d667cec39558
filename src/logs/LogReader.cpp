#include "logs/LogReader.h"

#include <cstdio>
#include <cstring>

#include "run/Texts.h"

namespace {

bool IsDryLine(LogLineKind k) {
  switch (k) {
    case LogLineKind::kDryRepaired:
    case LogLineKind::kDryDeletedUnrepairable:
    case LogLineKind::kDryNeither:
    case LogLineKind::kDryViralDeleted:
    case LogLineKind::kDryViralNotDeleted:
      return true;
    default:
      return false;
  }
}

// A line of the walk that names a file it found infected or viral.
bool NamesAFile(LogLineKind k) {
  switch (k) {
    case LogLineKind::kRepaired:
    case LogLineKind::kDeletedUnrepairable:
    case LogLineKind::kNeither:
    case LogLineKind::kViralDeleted:
    case LogLineKind::kViralNotDeleted:
      return true;
    default:
      return IsDryLine(k);
  }
}

// A line pattern made from one of the tool's formats: literal text, at most one free text (a
// path or a process name) and number slots. Every %s but the free ones is the virus name, as the
// tool fills them. The format's own line end is dropped: the log shows it as an empty line.
struct Piece {
  enum Type { kLiteral, kText, kNumber, kUnsigned } type;
  std::string text;
};

struct Pattern {
  LogLineKind kind;
  ReportLine report;  // for kReport: which line of the closing report
  std::vector<Piece> pieces;
};

// FREE is how many of the format's first %s are free text. Free texts with only literal text
// between them are one free text: a folder and a name in it are one path.
Pattern Compile(LogLineKind kind, std::string_view format, int free, ReportLine report = ReportLine::kBlank) {
  Pattern p{kind, report, {}};
  while (!format.empty() && (format.back() == '\n' || format.back() == '\r')) format.remove_suffix(1);
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) p.pieces.push_back({Piece::kLiteral, literal});
    literal.clear();
  };
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      char c = format[++i];
      if (c == 's' && free > 0) {
        --free;
        if (!p.pieces.empty() && p.pieces.back().type == Piece::kText) {
          literal.clear();  // within the free text
        } else {
          flush();
          p.pieces.push_back({Piece::kText, {}});
        }
        continue;
      }
      if (c == 's') {
        literal += texts::kVirusName;
        continue;
      }
      if (c == 'd' || c == 'u') {
        flush();
        p.pieces.push_back({c == 'd' ? Piece::kNumber : Piece::kUnsigned, {}});
        continue;
      }
      literal += c;  // "%%"
      continue;
    }
    literal += format[i];
  }
  flush();
  return p;
}

// A line of the closing report, from the report's grammar.
Pattern CompileReportLine(ReportLine line) {
  const ReportLineText& t = TextOf(line);
  if (t.shape == LineShape::kAfterName)
    return {LogLineKind::kReport, line, {{Piece::kLiteral, std::string(texts::kVirusName) + t.text}}};
  return Compile(LogLineKind::kReport, t.text, 0, line);
}

const std::vector<Pattern>& Patterns() {
  static const std::vector<Pattern> patterns = [] {
    using K = LogLineKind;
    std::vector<Pattern> v;
    v.push_back(Compile(K::kProcess, texts::kProcessTerminated, 1));
    v.push_back(Compile(K::kRepaired, texts::kFileRepaired, 1));
    v.push_back(Compile(K::kDeletedUnrepairable, texts::kFileDeletedUnrepairable, 1));
    v.push_back(Compile(K::kNeither, texts::kFileNeither, 1));
    v.push_back(Compile(K::kViralDeleted, texts::kViralDeleted, 1));
    v.push_back(Compile(K::kViralNotDeleted, texts::kViralNotDeleted, 1));
    // The walk names an entry it could not reach by its folder and its name: one path.
    v.push_back(Compile(K::kUnreached, texts::kEntryUnreached, 2));
    v.push_back(Compile(K::kVolumeAlreadyScanned, texts::kVolumeAlreadyScanned, 1));
    v.push_back(Compile(K::kDryRepaired, texts::kDryFileRepaired, 1));
    v.push_back(Compile(K::kDryDeletedUnrepairable, texts::kDryFileDeletedUnrepairable, 1));
    v.push_back(Compile(K::kDryNeither, texts::kDryFileNeither, 1));
    v.push_back(Compile(K::kDryViralDeleted, texts::kDryViralDeleted, 1));
    v.push_back(Compile(K::kDryViralNotDeleted, texts::kDryViralNotDeleted, 1));
    v.push_back(Compile(K::kCancelled, texts::kScanCancelled, 0));
    v.push_back(Compile(K::kLogNotCreated, texts::kLogNotCreated, 0));
    v.push_back(Compile(K::kSilent, texts::kSilentMode, 0));
    // Every line of the closing report and of the closing lines behind it but the blank one, the
    // free one (any line) and the cancel line (a line of the walk's too, taken above).
    for (std::size_t i = 0; i < kReportLineCount; ++i) {
      const ReportLine line = static_cast<ReportLine>(i);
      const ReportLineText& t = TextOf(line);
      if (line != ReportLine::kBlank && line != ReportLine::kScanCancelled && t.shape != LineShape::kFree)
        v.push_back(CompileReportLine(line));
    }
    return v;
  }();
  return patterns;
}

// A number as %d prints a 32-bit int: an optional minus and 1 to 10 digits; as %u, an unsigned
// one: no minus, up to 4294967295.
bool TakeNumber(std::string_view line, std::size_t& pos, std::int64_t& value, bool isUnsigned = false) {
  std::size_t start = pos;
  bool negative = !isUnsigned && pos < line.size() && line[pos] == '-';
  if (negative) ++pos;
  std::int64_t n = 0;
  std::size_t digits = 0;
  while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9' && digits < 10) {
    n = n * 10 + (line[pos] - '0');
    ++pos;
    ++digits;
  }
  const std::int64_t most = isUnsigned ? 4294967295LL : negative ? 2147483648LL : 2147483647LL;
  if (digits == 0 || n > most) {
    pos = start;
    return false;
  }
  value = negative ? -n : n;
  return true;
}

// Whole match: true when LINE is an instance of P; the free text and the last number come back.
// Prefix match: true when LINE could be the start of an instance (a line cut short).
bool Match(const Pattern& p, std::string_view line, bool prefix, std::string_view& text, std::int64_t& number) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < p.pieces.size(); ++i) {
    const Piece& piece = p.pieces[i];
    if (piece.type == Piece::kLiteral) {
      std::string_view rest = line.substr(pos);
      if (prefix && rest.size() < piece.text.size()) return piece.text.compare(0, rest.size(), rest) == 0;
      if (rest.compare(0, piece.text.size(), piece.text) != 0) return false;
      pos += piece.text.size();
    } else if (piece.type == Piece::kNumber || piece.type == Piece::kUnsigned) {
      if (!TakeNumber(line, pos, number, piece.type == Piece::kUnsigned)) return prefix && pos == line.size();
      if (prefix && pos == line.size()) return true;
    } else {
      // The free text runs to where the literal tail begins; only literals follow it.
      std::size_t tail = 0;
      for (std::size_t j = i + 1; j < p.pieces.size(); ++j) tail += p.pieces[j].text.size();
      if (prefix) {
        text = line.substr(pos);
        return true;
      }
      if (line.size() < pos + tail) return false;
      text = line.substr(pos, line.size() - pos - tail);
      pos = line.size() - tail;
    }
  }
  return pos == line.size();
}

// Whether LINE could be the start of the report's line WHICH.
bool CouldStart(ReportLine which, std::string_view line) {
  std::string_view text;
  std::int64_t number = 0;
  for (const Pattern& p : Patterns())
    if (p.kind == LogLineKind::kReport && p.report == which && Match(p, line, true, text, number)) return true;
  return false;
}

struct Classified {
  LogLineKind kind = LogLineKind::kOther;
  ReportLine report = ReportLine::kBlank;  // for kReport
  std::string_view text;
  std::int64_t number = 0;
  bool bCut = false;  // matched only as the start of a line
};

Classified Classify(std::string_view line, bool allowCut) {
  Classified c;
  if (line.empty()) {
    c.kind = LogLineKind::kBlank;
    return c;
  }
  for (const Pattern& p : Patterns())
    if (Match(p, line, false, c.text, c.number)) {
      c.kind = p.kind;
      c.report = p.report;
      return c;
    }
  if (allowCut)
    for (const Pattern& p : Patterns())
      if (Match(p, line, true, c.text, c.number)) {
        c.kind = p.kind;
        c.report = p.report;
        c.bCut = true;
        return c;
      }
  return c;
}

// The line of the closing report C is, if it is one: the blank line and the cancel line are
// lines of the report as well as of the walk.
bool AsReportLine(const Classified& c, ReportLine& line) {
  if (c.kind == LogLineKind::kReport) line = c.report;
  else if (c.kind == LogLineKind::kBlank) line = ReportLine::kBlank;
  else if (c.kind == LogLineKind::kCancelled) line = ReportLine::kScanCancelled;
  else return false;
  return true;
}

// The form of report whose headline LINE is.
bool FormOfHeadline(ReportLine line, ReportForm& form) {
  for (ReportForm f : kReportForms)
    if (RowsOf(f).count > 0 && RowsOf(f).rows[0].line == line) {
      form = f;
      return true;
    }
  return false;
}

// A form that says the scan was cancelled.
bool SaysCancelled(ReportForm form) {
  for (const ReportRow& row : RowsOf(form))
    if (row.line == ReportLine::kCancelledBeforeEnd) return true;
  return false;
}

// A foreign line quoted in one line of text: cut short, control bytes shown as "?".
std::string Excerpt(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size() && out.size() < kMaxExcerpt; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    out.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
  }
  if (line.size() > out.size()) out += "...";
  return out;
}

std::string Printf(const char* format, unsigned long long a, unsigned long long b = 0) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

LogCount Count(std::int64_t n) {
  // %d of a 32-bit count past 2^31 prints a negative number; the count is the same bits.
  return LogCount{true, static_cast<std::uint32_t>(n)};
}

}  // namespace

const char* OutcomeName(LogOutcome outcome) {
  switch (outcome) {
    case LogOutcome::kLeft: return "left";
    case LogOutcome::kCancelled: return "cancelled";
    case LogOutcome::kRefused: return "refused";
    case LogOutcome::kIncomplete: return "incomplete";
    case LogOutcome::kUnreadable: return "unreadable";
    case LogOutcome::kRemoved: return "removed";
    case LogOutcome::kClean: return "clean";
  }
  return "unreadable";
}

CLogReader::CLogReader() { m_strLine.reserve(kMaxLogLine + 3); }

void CLogReader::SetUnreadable(std::string why) {
  if (m_bDone) return;
  m_bDone = true;
  m_summary.outcome = LogOutcome::kUnreadable;
  m_summary.strWhy = std::move(why);
}

void CLogReader::Note(std::string note) {
  if (m_summary.notes.size() < 8) m_summary.notes.push_back(std::move(note));
}

void CLogReader::SetForeign(const char* what, std::string_view line) {
  SetUnreadable(Printf(what, static_cast<unsigned long long>(m_nLine)) + ": \"" + Excerpt(line) + "\"");
}

bool CLogReader::Feed(const std::uint8_t* data, std::size_t size) {
  if (m_bDone) return false;
  // The first bytes tell the encoding; they are held back until there are four of them.
  while (!m_bHeadChecked && size > 0) {
    m_head[m_nHead++] = *data++;
    --size;
    if (m_nHead == sizeof m_head) {
      m_bHeadChecked = true;
      std::size_t skip = 0;
      if ((m_head[0] == 0xFF && m_head[1] == 0xFE) || (m_head[0] == 0xFE && m_head[1] == 0xFF) ||
          (m_head[0] == 0 && m_head[1] == 0 && m_head[2] == 0xFE && m_head[3] == 0xFF)) {
        SetUnreadable("UTF-16 or UTF-32 text (a byte-order mark): the tool writes ANSI text; "
                      "was the log saved again in another encoding?");
        return false;
      }
      if (m_head[0] == 0xEF && m_head[1] == 0xBB && m_head[2] == 0xBF) {
        Note("the log begins with a UTF-8 byte-order mark: it was saved again by another program");
        skip = 3;
        m_nOffset = 3;
      }
      Consume(m_head + skip, sizeof m_head - skip);
    }
  }
  if (m_bHeadChecked && size > 0) Consume(data, size);
  return !m_bDone;
}

void CLogReader::Consume(const std::uint8_t* data, std::size_t size) {
  while (size > 0 && !m_bDone) {
    if (m_bNulTail) {
      // Zeros where the end of a file should be are what a machine that stopped while writing
      // leaves; text after them is not.
      const void* other = nullptr;
      for (std::size_t i = 0; i < size; ++i)
        if (data[i] != 0) {
          other = data + i;
          break;
        }
      if (other) {
        SetUnreadable(Printf("binary data: a NUL byte at offset %llu", m_nNulOffset) +
                      (m_nNulOffset <= 1 ? " (UTF-16 text without a byte-order mark?)" : ""));
        return;
      }
      m_nOffset += size;
      return;
    }
    const std::uint8_t* nl = static_cast<const std::uint8_t*>(std::memchr(data, '\n', size));
    std::size_t take = nl ? static_cast<std::size_t>(nl - data) : size;
    const std::uint8_t* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, take));
    if (nul) take = static_cast<std::size_t>(nul - data);
    if (m_strLine.size() + take > kMaxLogLine + 2) {
      ++m_nLine;
      SetUnreadable(Printf("line %llu is longer than any line the tool writes (%llu characters)",
                           static_cast<unsigned long long>(m_nLine), kMaxLogLine));
      return;
    }
    m_strLine.append(reinterpret_cast<const char*>(data), take);
    m_nOffset += take;
    data += take;
    size -= take;
    if (nul) {
      m_bNulTail = true;
      m_nNulOffset = m_nOffset;
      continue;
    }
    if (nl) {
      ++data;
      --size;
      ++m_nOffset;
      EndLine(false);
    }
  }
}

void CLogReader::EndLine(bool atEnd) {
  std::string_view line(m_strLine);
  // CR LF is the tool's line end; a plain LF (a copy made on Linux) and CR CR LF (a copy
  // converted twice) are taken as well.
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  ++m_nLine;
  if (line.size() > kMaxLogLine) {
    SetUnreadable(Printf("line %llu is longer than any line the tool writes (%llu characters)",
                         static_cast<unsigned long long>(m_nLine), kMaxLogLine));
    return;
  }
  OnLine(line, atEnd);
  m_strLine.clear();
}

void CLogReader::OnLine(std::string_view line, bool atEnd) {
  using K = LogLineKind;
  // A line cut short is taken only where it can be: the last line of a log that ends without
  // its line end, or a message the tool itself cut at its buffer's size (a very long path).
  if (m_phase == Phase::kReport && m_nRow < RowsOf(m_form).count &&
      TextOf(RowsOf(m_form).rows[m_nRow].line).shape == LineShape::kFree && !atEnd) {
    // The knowledge-base address: whatever the program's string table held, on a line of its own.
    OnReportLine(RowsOf(m_form).rows[m_nRow].line, line, 0);
    return;
  }
  Classified c = Classify(line, atEnd || line.size() == kMaxLogLine);
  if (c.kind == K::kOther) {
    SetForeign("line %llu is not a line of the tool's log", line);
    return;
  }
  if (c.bCut) {
    if (atEnd) {
      m_bCutLast = true;
      // What it would have said is not known; behind the report, it may have been a count of
      // what went unscanned.
      if (m_phase == Phase::kAfter &&
          (CouldStart(ReportLine::kCountUnreached, line) || CouldStart(ReportLine::kNotExaminedTotal, line)))
        m_bCutMayCount = true;
      return;
    }
    if (!NamesAFile(c.kind) || m_phase != Phase::kBody) {
      SetForeign("line %llu is not a line of the tool's log", line);
      return;
    }
    Note(Printf("the path on line %llu was cut at %llu characters by the tool", m_nLine, kMaxLogLine));
    // The infected-file lines differ only after the path: which one it was is not known.
    const K k = c.kind;
    if (k == K::kRepaired || k == K::kDeletedUnrepairable || k == K::kNeither || k == K::kDryRepaired ||
        k == K::kDryDeletedUnrepairable || k == K::kDryNeither) {
      if (!m_nFirstFinding) m_nFirstFinding = m_nLine;
      return;
    }
  }
  if (m_phase == Phase::kAfter) {
    OnAfterLine(c.kind, c.report, c.number);
    return;
  }
  ReportLine reportLine = ReportLine::kBlank;
  if (m_phase == Phase::kReport) {
    if (!AsReportLine(c, reportLine) || !OnReportLine(reportLine, line, c.number))
      SetForeign("line %llu breaks the closing report", line);
    return;
  }

  switch (c.kind) {
    case K::kBlank:
      return;
    case K::kProcess:
      ++m_nProcessLines;
      break;
    case K::kRepaired:
      ++m_nRepairedLines;
      break;
    case K::kDeletedUnrepairable:
    case K::kViralDeleted:
      ++m_nDeletedLines;
      break;
    case K::kNeither:
    case K::kViralNotDeleted:
      ++m_nLeftLines;
      if (!m_nFirstLeft) m_nFirstLeft = m_nLine;
      AddLeftFile(c.text);
      break;
    case K::kUnreached:
      // Not a finding, and not counted by the report: a file or folder that went unscanned.
      ++m_nUnreached;
      AddLeftFile(c.text);
      return;
    case K::kVolumeAlreadyScanned:
      // A drive letter for a volume walked under another name: nothing was left out.
      return;
    case K::kCancelled:
      m_bCancelled = true;
      return;
    case K::kLogNotCreated:
      // The closing box's text of a run without a log, saved by whoever read the box.
      if (m_nLine != 1) SetForeign("line %llu is not a line of the tool's log", line);
      else Note("this is the closing box's text of a run whose log could not be created");
      return;
    case K::kReport: {
      ReportForm form = ReportForm::kNotFound;
      if (!FormOfHeadline(c.report, form)) {
        SetForeign("line %llu is out of place: a line of the closing report before the report", line);
        return;
      }
      // A headline: the form of the report follows from it.
      m_phase = Phase::kReport;
      m_bReport = true;
      m_form = form;
      m_nRow = 0;
      m_nReportLine = m_nLine;
      if (form == ReportForm::kDryFound) m_summary.bDryRun = true;
      if (SaysCancelled(form)) m_bCancelled = true;
      OnReportLine(c.report, line, c.number);
      return;
    }
    default:
      if (IsDryLine(c.kind)) break;
      SetForeign("line %llu is out of place: a line of the closing report before the report", line);
      return;
  }
  // A finding of the walk or of the process cleanup.
  if (!m_nFirstFinding) m_nFirstFinding = m_nLine;
  if (IsDryLine(c.kind)) {
    ++m_nDryLines;
    if (!m_nFirstDry) m_nFirstDry = m_nLine;
    AddLeftFile(c.text);  // a dry run changes nothing: every file it names is still there
  } else if (!m_nFirstReal) {
    m_nFirstReal = m_nLine;
  }
}

bool CLogReader::OnReportLine(ReportLine which, std::string_view line, std::int64_t number) {
  const ReportRows rows = RowsOf(m_form);
  std::size_t at = rows.count;  // the row LINE is
  while (m_nRow < rows.count) {
    const ReportRow& row = rows.rows[m_nRow];
    const int group = ChoiceGroup(row.when);
    if (IsOption(row.when)) {
      if (row.line == which) at = m_nRow;
      else ++m_nRow;  // not there
    } else if (group != 0 && (m_nRow == 0 || ChoiceGroup(rows.rows[m_nRow - 1].when) != group)) {
      // The first line of one of the choice's alternatives tells which one it is.
      for (std::size_t i = m_nRow; i < rows.count && ChoiceGroup(rows.rows[i].when) == group; ++i)
        if ((i == m_nRow || rows.rows[i - 1].when != rows.rows[i].when) && rows.rows[i].line == which) {
          at = i;
          break;
        }
      if (at == rows.count) return false;
    } else if (row.line == which) {
      at = m_nRow;
    } else {
      return false;
    }
    if (at != rows.count) break;
  }
  if (at == rows.count) return false;

  const ReportRow& row = rows.rows[at];
  const ReportLineText& text = TextOf(which);
  if (text.bAdvice) m_summary.advice.push_back(std::string(line));
  if (which == ReportLine::kScanCancelled) m_bCancelled = true;
  const bool dry = m_form == ReportForm::kDryFound;
  switch (text.count) {
    case ReportCount::kScanned: m_summary.scanned = Count(number); break;
    case ReportCount::kProcesses: m_summary.processes = Count(number); break;
    case ReportCount::kDeleted:
      if (dry) m_nDryCounts += number;
      else m_summary.deleted = Count(number);
      break;
    case ReportCount::kRepaired:
      if (dry) m_nDryCounts += number;
      else m_summary.repaired = Count(number);
      break;
    case ReportCount::kNotDeleted:
      // A dry run leaves every file it names; a real one counts what it could not delete.
      if (dry) m_nDryCounts += number;
      else m_summary.notDeleted = Count(ShowsCount(text) ? number : 1);
      break;
    default:
      break;
  }
  m_nRow = at + 1;
  // Past the alternative taken, the choice's other alternatives are not there.
  const int group = ChoiceGroup(row.when);
  if (group != 0)
    while (m_nRow < rows.count && ChoiceGroup(rows.rows[m_nRow].when) == group && rows.rows[m_nRow].when != row.when)
      ++m_nRow;
  // The report is whole once nothing but options is left of it: what may follow is read
  // behind it.
  bool whole = true;
  for (std::size_t i = m_nRow; i < rows.count && whole; ++i) whole = IsOption(rows.rows[i].when);
  if (whole) m_phase = Phase::kAfter;
  return true;
}

void CLogReader::OnAfterLine(LogLineKind kind, ReportLine which, std::int64_t number) {
  // After its report a log holds only the count of entries the walk could not reach, the
  // silent-mode line with its empty line, cleavix-offline's closing lines in their order, and
  // the cancel line of a Cancel confirmed while the closing box was open.
  if (kind == LogLineKind::kBlank) return;
  const bool report = kind == LogLineKind::kReport;
  if (report && which == ReportLine::kCountUnreached && !m_bUnreachedCountSeen && !m_bSilentSeen && number >= 0) {
    m_bUnreachedCountSeen = true;
    if (static_cast<std::uint64_t>(number) > m_nUnreached) m_nUnreached = static_cast<std::uint64_t>(number);
    return;
  }
  if (report && m_bSilentSeen) {
    const ReportRows closing = ClosingRows();
    for (std::size_t i = m_nClosing; i < closing.count; ++i) {
      if (closing.rows[i].line != which) continue;
      m_nClosing = i + 1;
      // cleavix-offline's word that the volume was read-only stands above the report's advice;
      // its count of what it could not examine (its standard error names them) is kept.
      const ReportLineText& text = TextOf(which);
      if (text.bAdvice) m_summary.advice.insert(m_summary.advice.begin(), text.text);
      if (text.count == ReportCount::kUnexamined) {
        m_bUnexaminedSeen = true;
        m_nUnexamined = static_cast<std::uint64_t>(number);
      }
      return;
    }
  }
  if (kind == LogLineKind::kCancelled && !m_bUnexaminedSeen) {
    m_bCancelled = true;
    return;
  }
  if (kind == LogLineKind::kSilent && !m_bSilentSeen) {
    m_bSilentSeen = true;
    return;
  }
  SetUnreadable(Printf("line %llu follows the closing report, where the tool writes nothing more",
                       static_cast<unsigned long long>(m_nLine)));
}

void CLogReader::AddLeftFile(std::string_view path) {
  // A file both infected and viral is named twice in a row; it is one file.
  if (path == m_strLastLeft) return;
  m_strLastLeft.assign(path);
  if (m_summary.leftFiles.size() < kMaxLeftFiles) m_summary.leftFiles.emplace_back(path);
  else ++m_summary.nMoreLeftFiles;
}

LogSummary CLogReader::Finish() {
  if (!m_bHeadChecked && !m_bDone) {
    m_bHeadChecked = true;
    if (m_nHead >= 2 && ((m_head[0] == 0xFF && m_head[1] == 0xFE) || (m_head[0] == 0xFE && m_head[1] == 0xFF)))
      SetUnreadable("UTF-16 text (a byte-order mark): the tool writes ANSI text");
    else
      Consume(m_head, m_nHead);
  }
  if (!m_bDone && !m_strLine.empty()) EndLine(true);
  LogSummary& s = m_summary;
  if (m_bDone) return std::move(s);

  const std::uint64_t bytes = m_nOffset;
  if (m_bCutLast) Note("the last line is cut off");
  if (m_bNulTail) Note(Printf("the log ends in NUL bytes from offset %llu (the machine stopped while writing?)", m_nNulOffset));

  auto contradiction = [&](const char* what, std::uint64_t line) {
    SetUnreadable(Printf(what, static_cast<unsigned long long>(line)));
    return std::move(s);
  };
  auto is = [&](ReportForm form) { return m_bReport && m_form == form; };
  const bool removed =
      is(ReportForm::kRemoved) || is(ReportForm::kRemovedButCancelled) || is(ReportForm::kRemovedButUnreached);
  const bool found = removed || is(ReportForm::kUnsuccessful) || is(ReportForm::kDryFound);
  if (is(ReportForm::kRefused) && m_nFirstFinding)
    return contradiction("the report says the rights were refused, yet line %llu names a finding", m_nFirstFinding);
  if ((is(ReportForm::kNotFound) || is(ReportForm::kNotFoundButCancelled)) && m_nFirstFinding)
    return contradiction("the report says nothing was found, yet line %llu names a finding", m_nFirstFinding);
  if (removed && m_nFirstLeft)
    return contradiction("the report says everything was removed, yet line %llu names a file left", m_nFirstLeft);
  if ((removed || is(ReportForm::kUnsuccessful)) && m_nFirstDry)
    return contradiction("line %llu is a dry run's, but the report is a real run's", m_nFirstDry);
  if (is(ReportForm::kDryFound) && m_nFirstReal)
    return contradiction("line %llu is a real run's, but the report is a dry run's", m_nFirstReal);

  // The report's counts against the lines: fewer lines than the count means lines went missing
  // (a write that failed, a full share); more lines than the count, a log that is not one run's.
  auto check = [&](const LogCount& count, std::uint64_t lines, const char* what) {
    if (!count.bKnown) return true;
    if (lines > count.n) {
      SetUnreadable("the report counts " + std::to_string(count.n) + " " + what + ", but the log names " +
                    std::to_string(lines));
      return false;
    }
    if (lines < count.n)
      Note("the log names " + std::to_string(lines) + " of the " + std::to_string(count.n) + " " + what +
           " the report counts (lines missing: a write that failed?)");
    return true;
  };
  if (found && !m_summary.bDryRun) {
    if (!check(s.processes, m_nProcessLines, "viral processes terminated") ||
        !check(s.repaired, m_nRepairedLines, "repaired files") ||
        !check(s.deleted, m_nDeletedLines, "deleted files") ||
        !check(s.notDeleted, m_nLeftLines, "files not deleted"))
      return std::move(s);
  }
  if (m_summary.bDryRun && m_phase == Phase::kAfter) s.notDeleted = Count(m_nDryCounts);

  if (is(ReportForm::kRefused)) {
    s.outcome = LogOutcome::kRefused;
  } else if (m_bCancelled) {
    s.outcome = LogOutcome::kCancelled;
    if (m_phase != Phase::kAfter) Note("the log has no closing report");
  } else if (m_phase != Phase::kAfter) {
    s.outcome = LogOutcome::kIncomplete;
    if (bytes == 0)
      s.strWhy = "the log is empty: the run is still going, or stopped before its report";
    else if (m_phase == Phase::kReport)
      s.strWhy = Printf("the closing report stops after line %llu", m_nLine - (m_bCutLast ? 1 : 0));
    else
      s.strWhy = "no closing report: the run stopped before its end, or is still going";
  } else if (is(ReportForm::kUnsuccessful) || is(ReportForm::kDryFound)) {
    s.outcome = LogOutcome::kLeft;
  } else if (m_nUnreached || m_nUnexamined || is(ReportForm::kRemovedButUnreached)) {
    // Whatever the report says, not every file was scanned: the machine is not known clean.
    s.outcome = LogOutcome::kLeft;
    if (!m_nUnreached && !m_nUnexamined) s.strWhy = "the report says some files or folders could not be reached";
  } else if (m_bNulTail || m_bCutMayCount) {
    // The end of the log was lost (zeros where its last lines should be, or a last line cut
    // short): a line behind the report that says something went unscanned may be among them.
    s.outcome = LogOutcome::kIncomplete;
    s.strWhy = m_bNulTail ? "the log ends in NUL bytes after its closing report: what followed the report is lost"
                          : "the last line is cut off after the closing report: what it said is lost";
  } else if (is(ReportForm::kRemoved)) {
    s.outcome = LogOutcome::kRemoved;
  } else {
    s.outcome = LogOutcome::kClean;
  }
  // What went unscanned, whatever the outcome.
  std::string unscanned;
  if (m_nUnreached)
    unscanned = Printf("%llu files or folders could not be reached, so they were not scanned",
                       static_cast<unsigned long long>(m_nUnreached));
  if (m_nUnexamined)
    unscanned += (unscanned.empty() ? "" : "; ") +
                 Printf("%llu files or folders could not be examined, so they were not scanned (the cleaner's "
                        "standard error named them)",
                        static_cast<unsigned long long>(m_nUnexamined));
  if (!unscanned.empty()) {
    if (s.strWhy.empty()) s.strWhy = std::move(unscanned);
    else Note(std::move(unscanned));
  }
  return std::move(s);
}

LogSummary ReadLogText(std::string_view bytes) {
  CLogReader reader;
  reader.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return reader.Finish();
}

#include "logs/LogReader.h"

#include <cstdio>
#include <cstring>

#include "run/Texts.h"

namespace {

// The kinds of line a log holds. Every text comes from the tool's own header.
enum Kind : int {
  kOther = 0,
  kBlank,
  kProcess,
  kRepaired, kDeletedUnrepairable, kNeither, kViralDeleted, kViralNotDeleted,
  kDryRepaired, kDryDeletedUnrepairable, kDryNeither, kDryViralDeleted, kDryViralNotDeleted,
  kCancelled, kLogNotCreated, kSilent,
  kNoAdmin, kContactAdmin,
  kNotFound, kNotFoundButCancelled, kCancelledBeforeEnd,
  kRemoved, kFromYourComputer, kRemovedButCancelled, kRemovedButUnreached, kUnreachedSomeEntries,
  kUnreached, kCountUnreached, kVolumeAlreadyScanned, kNotExaminedTotal, kReadOnlyTotal,
  kUnsuccessful, kCouldNotDeleteMany, kCouldNotDeleteOne,
  kRestore1, kRestore2, kRestore3, kRestore4, kBootVga, kBootSafe,
  kManual1, kManual2, kMoreInfo, kSearchKb,
  kHere, kCountScanned, kCountDeleted, kCountRepaired, kCountProcesses, kCountRegistry,
  kDryFound, kDryWhat, kDryCountDeleted, kDryCountRepaired, kDryCountLeft,
  // Places in the closing report that take one of several lines.
  kAnyLine, kAdvice, kCouldNotDelete, kOptionalCancel,
};

bool IsDryLine(int k) { return k >= kDryRepaired && k <= kDryViralNotDeleted; }

// A line pattern made from one of the tool's formats: literal text, at most one free text (a
// path or a process name) and number slots. Every %s but the free one is the virus name, as the
// tool fills them. The format's own line end is dropped: the log shows it as an empty line.
struct Piece {
  enum Type { kLiteral, kText, kNumber, kUnsigned } type;
  std::string text;
};

struct Pattern {
  int kind;
  std::vector<Piece> pieces;
};

Pattern Compile(int kind, std::string_view format, bool freeText) {
  Pattern p{kind, {}};
  while (!format.empty() && (format.back() == '\n' || format.back() == '\r')) format.remove_suffix(1);
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) p.pieces.push_back({Piece::kLiteral, literal});
    literal.clear();
  };
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      char c = format[++i];
      if (c == 's' && freeText) {
        flush();
        p.pieces.push_back({Piece::kText, {}});
        freeText = false;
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

const std::vector<Pattern>& Patterns() {
  static const std::vector<Pattern> patterns = [] {
    const std::string virus = texts::kVirusName;
    std::vector<Pattern> v;
    v.push_back(Compile(kProcess, texts::kProcessTerminated, true));
    v.push_back(Compile(kRepaired, texts::kFileRepaired, true));
    v.push_back(Compile(kDeletedUnrepairable, texts::kFileDeletedUnrepairable, true));
    v.push_back(Compile(kNeither, texts::kFileNeither, true));
    v.push_back(Compile(kViralDeleted, texts::kViralDeleted, true));
    v.push_back(Compile(kViralNotDeleted, texts::kViralNotDeleted, true));
    {
      // The walk names an entry it could not reach by its folder and its name: one path.
      std::string unreached = texts::kEntryUnreached;
      const std::size_t at = unreached.find("%s\\%s");
      if (at != std::string::npos) unreached.replace(at, 5, "%s");
      v.push_back(Compile(kUnreached, unreached, true));
    }
    v.push_back(Compile(kVolumeAlreadyScanned, texts::kVolumeAlreadyScanned, true));
    v.push_back(Compile(kDryRepaired, texts::kDryFileRepaired, true));
    v.push_back(Compile(kDryDeletedUnrepairable, texts::kDryFileDeletedUnrepairable, true));
    v.push_back(Compile(kDryNeither, texts::kDryFileNeither, true));
    v.push_back(Compile(kDryViralDeleted, texts::kDryViralDeleted, true));
    v.push_back(Compile(kDryViralNotDeleted, texts::kDryViralNotDeleted, true));
    v.push_back(Compile(kCancelled, texts::kScanCancelled, false));
    v.push_back(Compile(kLogNotCreated, texts::kLogNotCreated, false));
    v.push_back(Compile(kSilent, texts::kSilentMode, false));
    v.push_back(Compile(kNoAdmin, texts::kNoAdminRights, false));
    v.push_back(Compile(kContactAdmin, texts::kContactAdmin, false));
    // The report's first lines are the virus name with a text appended (no format).
    v.push_back({kNotFound, {{Piece::kLiteral, virus + texts::kNotFound}}});
    v.push_back({kNotFoundButCancelled, {{Piece::kLiteral, virus + texts::kNotFoundButCancelled}}});
    v.push_back(Compile(kCancelledBeforeEnd, texts::kCancelledBeforeEnd, false));
    v.push_back({kRemoved, {{Piece::kLiteral, virus + texts::kRemoved}}});
    v.push_back({kRemovedButCancelled, {{Piece::kLiteral, virus + texts::kRemovedButCancelled}}});
    v.push_back({kRemovedButUnreached, {{Piece::kLiteral, virus + texts::kRemovedButUnreached}}});
    v.push_back(Compile(kUnreachedSomeEntries, texts::kUnreachedSomeEntries, false));
    v.push_back(Compile(kFromYourComputer, texts::kFromYourComputer, false));
    v.push_back(Compile(kUnsuccessful, texts::kRemovalUnsuccessful, false));
    v.push_back(Compile(kCouldNotDeleteMany, texts::kCouldNotDeleteMany, false));
    v.push_back(Compile(kCouldNotDeleteOne, texts::kCouldNotDeleteOne, false));
    v.push_back(Compile(kRestore1, texts::kRestoreAdvice1, false));
    v.push_back(Compile(kRestore2, texts::kRestoreAdvice2, false));
    v.push_back(Compile(kRestore3, texts::kRestoreAdvice3, false));
    v.push_back(Compile(kRestore4, texts::kRestoreAdvice4, false));
    v.push_back(Compile(kBootVga, texts::kBootVga, false));
    v.push_back(Compile(kBootSafe, texts::kBootSafe, false));
    v.push_back(Compile(kManual1, texts::kManual1, false));
    v.push_back(Compile(kManual2, texts::kManual2, false));
    v.push_back(Compile(kMoreInfo, texts::kMoreInfo, false));
    v.push_back(Compile(kSearchKb, texts::kSearchKb, false));
    v.push_back(Compile(kHere, texts::kHereIsTheReport, false));
    v.push_back(Compile(kCountScanned, texts::kCountScanned, false));
    v.push_back(Compile(kCountDeleted, texts::kCountDeleted, false));
    v.push_back(Compile(kCountRepaired, texts::kCountRepaired, false));
    v.push_back(Compile(kCountProcesses, texts::kCountProcesses, false));
    v.push_back(Compile(kCountRegistry, texts::kCountRegistry, false));
    v.push_back(Compile(kCountUnreached, texts::kCountUnreached, false));
    // cleavix-offline's own closing line, behind the report.
    v.push_back(Compile(kNotExaminedTotal, texts::kNotExaminedTotal, false));
    v.push_back(Compile(kReadOnlyTotal, texts::kReadOnlyTotal, false));
    v.push_back({kDryFound, {{Piece::kLiteral, virus + texts::kDryFound}}});
    v.push_back(Compile(kDryWhat, texts::kDryWhatWouldBeDone, false));
    v.push_back(Compile(kDryCountDeleted, texts::kDryCountDeleted, false));
    v.push_back(Compile(kDryCountRepaired, texts::kDryCountRepaired, false));
    v.push_back(Compile(kDryCountLeft, texts::kDryCountLeft, false));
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

// Whether LINE could be the start of a line of KIND.
bool CouldStart(int kind, std::string_view line) {
  std::string_view text;
  std::int64_t number = 0;
  for (const Pattern& p : Patterns())
    if (p.kind == kind && Match(p, line, true, text, number)) return true;
  return false;
}

struct Classified {
  int kind = kOther;
  std::string_view text;
  std::int64_t number = 0;
  bool bCut = false;  // matched only as the start of a line
};

Classified Classify(std::string_view line, bool allowCut) {
  Classified c;
  if (line.empty()) {
    c.kind = kBlank;
    return c;
  }
  for (const Pattern& p : Patterns())
    if (Match(p, line, false, c.text, c.number)) {
      c.kind = p.kind;
      return c;
    }
  if (allowCut)
    for (const Pattern& p : Patterns())
      if (Match(p, line, true, c.text, c.number)) {
        c.kind = p.kind;
        c.bCut = true;
        return c;
      }
  return c;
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
  // A line cut short is taken only where it can be: the last line of a log that ends without
  // its line end, or a message the tool itself cut at its buffer's size (a very long path).
  if (m_phase == Phase::kReport && m_nExpect < m_expect.size() && m_expect[m_nExpect] == kAnyLine && !atEnd) {
    // The knowledge-base address: whatever the program's string table held, on a line of its own.
    OnReportLine(kAnyLine, line, {}, 0);
    return;
  }
  Classified c = Classify(line, atEnd || line.size() == kMaxLogLine);
  if (c.kind == kOther) {
    SetForeign("line %llu is not a line of the tool's log", line);
    return;
  }
  if (c.bCut) {
    if (atEnd) {
      m_bCutLast = true;
      // What it would have said is not known; behind the report, it may have been a count of
      // what went unscanned.
      if (m_phase == Phase::kAfter && (CouldStart(kCountUnreached, line) || CouldStart(kNotExaminedTotal, line)))
        m_bCutMayCount = true;
      return;
    }
    if (c.kind < kRepaired || c.kind > kDryViralNotDeleted || m_phase != Phase::kBody) {
      SetForeign("line %llu is not a line of the tool's log", line);
      return;
    }
    Note(Printf("the path on line %llu was cut at %llu characters by the tool", m_nLine, kMaxLogLine));
    // The infected-file lines differ only after the path: which one it was is not known.
    const int k = c.kind;
    if (k == kRepaired || k == kDeletedUnrepairable || k == kNeither || k == kDryRepaired ||
        k == kDryDeletedUnrepairable || k == kDryNeither) {
      if (!m_nFirstFinding) m_nFirstFinding = m_nLine;
      return;
    }
  }
  if (m_phase == Phase::kAfter) {
    OnAfterLine(c.kind, c.number);
    return;
  }
  if (m_phase == Phase::kReport) {
    if (!OnReportLine(c.kind, line, c.text, c.number)) SetForeign("line %llu breaks the closing report", line);
    return;
  }

  switch (c.kind) {
    case kBlank:
      return;
    case kProcess:
      ++m_nProcessLines;
      break;
    case kRepaired:
      ++m_nRepairedLines;
      break;
    case kDeletedUnrepairable:
    case kViralDeleted:
      ++m_nDeletedLines;
      break;
    case kNeither:
    case kViralNotDeleted:
      ++m_nLeftLines;
      if (!m_nFirstLeft) m_nFirstLeft = m_nLine;
      AddLeftFile(c.text);
      break;
    case kUnreached:
      // Not a finding, and not counted by the report: a file or folder that went unscanned.
      ++m_nUnreached;
      AddLeftFile(c.text);
      return;
    case kVolumeAlreadyScanned:
      // A drive letter for a volume walked under another name: nothing was left out.
      return;
    case kCancelled:
      m_bCancelled = true;
      return;
    case kLogNotCreated:
      // The closing box's text of a run without a log, saved by whoever read the box.
      if (m_nLine != 1) SetForeign("line %llu is not a line of the tool's log", line);
      else Note("this is the closing box's text of a run whose log could not be created");
      return;
    case kNoAdmin:
    case kNotFound:
    case kNotFoundButCancelled:
    case kRemoved:
    case kRemovedButCancelled:
    case kRemovedButUnreached:
    case kUnsuccessful:
    case kDryFound:
      m_phase = Phase::kReport;
      m_report = c.kind;
      m_nReportLine = m_nLine;
      if (c.kind == kNoAdmin) m_expect = {kContactAdmin};
      if (c.kind == kNotFoundButCancelled) m_expect = {kCancelledBeforeEnd};
      if (c.kind == kRemovedButCancelled)
        m_expect = {kCancelledBeforeEnd, kBlank, kHere, kBlank, kCountScanned, kCountDeleted, kCountRepaired,
                    kCountProcesses, kCountRegistry};
      if (c.kind == kRemovedButUnreached)
        m_expect = {kUnreachedSomeEntries, kBlank, kHere, kBlank, kCountScanned, kCountDeleted, kCountRepaired,
                    kCountProcesses, kCountRegistry};
      if (c.kind == kRemoved)
        m_expect = {kFromYourComputer, kBlank, kHere, kBlank, kCountScanned, kCountDeleted, kCountRepaired,
                    kCountProcesses, kCountRegistry};
      if (c.kind == kUnsuccessful)
        m_expect = {kCouldNotDelete, kAdvice, kManual1, kManual2, kMoreInfo, kSearchKb, kAnyLine, kBlank, kHere,
                    kBlank, kCountScanned, kCountDeleted, kCountRepaired, kCountProcesses, kCountRegistry};
      if (c.kind == kDryFound) {
        m_summary.bDryRun = true;
        m_summary.advice.push_back(std::string(line));
        m_expect = {kOptionalCancel, kBlank, kDryWhat, kBlank, kCountScanned, kDryCountDeleted, kDryCountRepaired,
                    kDryCountLeft};
      }
      if (c.kind == kNotFoundButCancelled || c.kind == kRemovedButCancelled) m_bCancelled = true;
      if (m_expect.empty()) m_phase = Phase::kAfter;
      return;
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

bool CLogReader::OnReportLine(int kind, std::string_view line, std::string_view, std::int64_t number) {
  while (m_nExpect < m_expect.size()) {
    const int want = m_expect[m_nExpect];
    if (want == kOptionalCancel) {
      ++m_nExpect;
      if (kind == kCancelled) {
        m_bCancelled = true;
        break;
      }
      continue;
    }
    if (want == kAnyLine) {
      // The knowledge-base address, whatever the program's string table held.
      m_summary.advice.push_back(std::string(line));
    } else if (want == kAdvice) {
      if (kind == kRestore1)
        m_expect.insert(m_expect.begin() + static_cast<std::ptrdiff_t>(m_nExpect) + 1, {kRestore2, kRestore3, kRestore4});
      else if (kind != kBootVga && kind != kBootSafe)
        return false;
      m_summary.advice.push_back(std::string(line));
    } else if (want == kCouldNotDelete) {
      if (kind == kCouldNotDeleteOne) m_summary.notDeleted = Count(1);
      else if (kind == kCouldNotDeleteMany) m_summary.notDeleted = Count(number);
      else return false;
    } else {
      if (kind != want) return false;
      if (kind >= kRestore2 && kind <= kSearchKb) m_summary.advice.push_back(std::string(line));
      if (kind == kCountScanned) m_summary.scanned = Count(number);
      if (kind == kCountDeleted) m_summary.deleted = Count(number);
      if (kind == kCountRepaired) m_summary.repaired = Count(number);
      if (kind == kCountProcesses) m_summary.processes = Count(number);
      if (kind == kDryCountDeleted || kind == kDryCountRepaired || kind == kDryCountLeft) m_nDryCounts += number;
    }
    ++m_nExpect;
    break;
  }
  if (m_nExpect == m_expect.size()) m_phase = Phase::kAfter;
  return true;
}

void CLogReader::OnAfterLine(int kind, std::int64_t number) {
  // After its report a log holds only the count of entries the walk could not reach, the
  // silent-mode line with its empty line, and the cancel line of a Cancel confirmed while the
  // closing box was open.
  if (kind == kBlank) return;
  if (kind == kCountUnreached && !m_bUnreachedCountSeen && !m_bSilentSeen && number >= 0) {
    m_bUnreachedCountSeen = true;
    if (static_cast<std::uint64_t>(number) > m_nUnreached) m_nUnreached = static_cast<std::uint64_t>(number);
    return;
  }
  if (kind == kReadOnlyTotal && m_bSilentSeen && !m_bReadOnlySeen && !m_bUnexaminedSeen) {
    // cleavix-offline's word that the volume was read-only: it stands above the report's advice.
    m_bReadOnlySeen = true;
    m_summary.advice.insert(m_summary.advice.begin(), texts::kReadOnlyTotal);
    return;
  }
  if (kind == kNotExaminedTotal && m_bSilentSeen && !m_bUnexaminedSeen) {
    // cleavix-offline's count of what it could not examine (its standard error names them).
    m_bUnexaminedSeen = true;
    m_nUnexamined = static_cast<std::uint64_t>(number);
    return;
  }
  if (kind == kCancelled && !m_bUnexaminedSeen) {
    m_bCancelled = true;
    return;
  }
  if (kind == kSilent && !m_bSilentSeen) {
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
  const bool removed = m_report == kRemoved || m_report == kRemovedButCancelled || m_report == kRemovedButUnreached;
  const bool found = removed || m_report == kUnsuccessful || m_report == kDryFound;
  if ((m_report == kNoAdmin) && m_nFirstFinding)
    return contradiction("the report says the rights were refused, yet line %llu names a finding", m_nFirstFinding);
  if ((m_report == kNotFound || m_report == kNotFoundButCancelled) && m_nFirstFinding)
    return contradiction("the report says nothing was found, yet line %llu names a finding", m_nFirstFinding);
  if (removed && m_nFirstLeft)
    return contradiction("the report says everything was removed, yet line %llu names a file left", m_nFirstLeft);
  if ((removed || m_report == kUnsuccessful) && m_nFirstDry)
    return contradiction("line %llu is a dry run's, but the report is a real run's", m_nFirstDry);
  if (m_report == kDryFound && m_nFirstReal)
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

  if (m_report == kNoAdmin) {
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
  } else if (m_report == kUnsuccessful || m_report == kDryFound) {
    s.outcome = LogOutcome::kLeft;
  } else if (m_nUnreached || m_nUnexamined || m_report == kRemovedButUnreached) {
    // Whatever the report says, not every file was scanned: the machine is not known clean.
    s.outcome = LogOutcome::kLeft;
    if (!m_nUnreached && !m_nUnexamined) s.strWhy = "the report says some files or folders could not be reached";
  } else if (m_bNulTail || m_bCutMayCount) {
    // The end of the log was lost (zeros where its last lines should be, or a last line cut
    // short): a line behind the report that says something went unscanned may be among them.
    s.outcome = LogOutcome::kIncomplete;
    s.strWhy = m_bNulTail ? "the log ends in NUL bytes after its closing report: what followed the report is lost"
                          : "the last line is cut off after the closing report: what it said is lost";
  } else if (m_report == kRemoved) {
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

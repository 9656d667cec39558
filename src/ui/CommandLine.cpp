#include "ui/CommandLine.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace {

// How a switch is compared with a token.
enum class Match { Whole, Prefix };

enum class Switch { Silent, LogPath, Start, NoFixRegistry, Mapped, Exclude, Help };

struct SwitchRule {
  std::string_view text;
  Match match;
  Switch what;
};

// In the order in which a token is compared; the first match decides.
constexpr SwitchRule kSwitches[] = {
    {"/S", Match::Whole, Switch::Silent},
    {"/SILENT", Match::Whole, Switch::Silent},
    {"/LOG=", Match::Prefix, Switch::LogPath},
    {"/START", Match::Prefix, Switch::Start},
    {"/NOFIXREG", Match::Prefix, Switch::NoFixRegistry},
    {"/MAPPED", Match::Prefix, Switch::Mapped},
    {"/EXCLUDE=", Match::Prefix, Switch::Exclude},
    {"/HELP", Match::Prefix, Switch::Help},
    {"/H", Match::Prefix, Switch::Help},
    {"/?", Match::Prefix, Switch::Help},
};

bool Matches(const SwitchRule& rule, std::string_view token) {
  if (rule.match == Match::Whole) return token == rule.text;
  return token.substr(0, rule.text.size()) == rule.text;
}

// The excluded path loses a pair of surrounding quotes, or an opening quote without its partner.
std::string_view ExcludeValue(std::string_view value) {
  if (value.empty() || value.front() != '"') return value;
  if (value.size() >= 2 && value.back() == '"') value.remove_suffix(1);
  value.remove_prefix(1);  // a lone quote leaves an empty path
  return value;
}

// TOKEN is zero-terminated in the buffer (the parser put the zero there or it ends the text).
void Apply(std::string_view token, RunOptions& options) {
  for (const SwitchRule& rule : kSwitches) {
    if (!Matches(rule, token)) continue;
    std::string_view value = token.substr(rule.match == Match::Prefix ? rule.text.size() : token.size());
    switch (rule.what) {
      case Switch::Silent: options.bSilent = 1; break;
      case Switch::LogPath: options.pszLogPath = value.data(); break;
      case Switch::Start: options.bStartNow = 1; break;
      case Switch::NoFixRegistry: options.bFixRegistry = 0; break;
      case Switch::Mapped: options.bScanMapped = 1; break;
      case Switch::Exclude:
        options.strExclude.assign(ExcludeValue(value));
        options.bExclude = 1;
        break;
      case Switch::Help: options.bShowHelp = 1; break;
    }
    return;
  }
}

}  // namespace

void UpperCaseInPlace(std::span<char> text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

bool ParseCommandLineText(std::span<char> buffer, RunOptions& options) {
  if (buffer.empty()) return false;
  const void* end = std::memchr(buffer.data(), 0, buffer.size());
  if (!end) return false;
  const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - buffer.data());
  std::span<char> text = buffer.first(length);  // buffer[length] is the terminating zero
  UpperCaseInPlace(text);
  if (length == 0) return true;

  // The program name: up to the closing quote when it is quoted, else up to the first space.
  // The search starts at the second character; no terminator means no arguments.
  const char nameEnd = text[0] == '"' ? '"' : ' ';
  std::size_t pos = 1;
  while (pos < length && text[pos] != nameEnd) ++pos;
  if (pos >= length) return true;
  ++pos;

  while (pos < length) {
    while (pos < length && text[pos] == ' ') ++pos;
    if (pos >= length) break;
    const std::size_t start = pos;
    while (pos < length && text[pos] != ' ') ++pos;
    const std::size_t tokenEnd = pos;
    if (pos < length) text[pos++] = '\0';  // the token becomes a plain string
    Apply(std::string_view(text.data() + start, tokenEnd - start), options);
  }
  return true;
}

bool CommandLineAsksSilent(std::string_view line) {
  // The parser works in place: it is given a copy, with its terminating zero.
  std::vector<char> copy(line.begin(), line.end());
  copy.push_back('\0');
  RunOptions options;
  return ParseCommandLineText(copy, options) && options.bSilent != 0;
}

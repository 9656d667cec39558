#include "offline/OfflineOptions.h"

#include <cstdio>
#include <cstring>

#include "run/Texts.h"

namespace {

std::string Message(const char* format, const std::string& argument) {
  char line[512];
  std::snprintf(line, sizeof line, format, argument.c_str());
  return line;
}

// The options that take a value, in their long form.
bool TakesValue(const std::string& name) {
  return name == "--as" || name == "--log" || name == "--exclude" || name == "--jobs" || name == "--backup" ||
         name == "--restore";
}

// A count of workers: digits only, 1 to 64.
bool ParseJobs(const std::string& text, unsigned& jobs) {
  // Two digits at most keep n below 100, so it cannot overflow: "64" and "08" pass, "0", "65" and
  // "008" do not. The caller's value changes only on success.
  if (text.empty() || text.size() > 2) return false;
  unsigned n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n < 1 || n > 64) return false;
  jobs = n;
  return true;
}

}  // namespace

bool NormaliseWindowsRoot(const std::string& text, std::string& folder) {
  if (text.size() < 2 || text[1] != ':') return false;
  const char letter = text[0];
  const bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
  if (!isLetter) return false;
  // "C:Windows" is relative to the drive's current folder, so it is refused.
  if (text.size() > 2 && text[2] != '\\') return false;
  std::string out = text;
  if (out[0] >= 'a') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  while (out.size() > 2 && out.back() == '\\') out.pop_back();
  // A path inside the drive: no empty component, no control character.
  for (std::size_t i = 2; i < out.size(); ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 names
    // would be refused as control characters.
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c < 0x20 || c == 0x7F || c == '/') return false;
    // Trailing backslashes are already gone, so "C:\a\\" passes as "C:\a" while "C:\a\\b" is
    // refused.
    if (c == '\\' && i + 1 < out.size() && out[i + 1] == '\\') return false;
  }
  folder = out;
  return true;
}

std::string LinuxWalkFolder(const std::string& path) {
  std::string folder = path;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder;
}

bool ParseOfflineOptions(int argc, const char* const* argv, OfflineOptions& options, std::string& error) {
  options = OfflineOptions{};
  std::string pendingAs;
  bool havePendingAs = false;
  bool haveLog = false;
  bool optionsEnded = false;
  std::string notWithRestore;  // the first option given that --restore does not take

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      options.roots.push_back({arg, havePendingAs ? pendingAs : std::string()});
      havePendingAs = false;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }

    std::string name = arg, value;
    bool hasValue = false;
    const auto eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }

    if (name != "--restore" && name != "--dry-run" && name != "--quiet" && name != "-q" && notWithRestore.empty())
      notWithRestore = name;
    if (TakesValue(name)) {
      if (!hasValue) {
        if (i + 1 >= argc) {
          error = Message(texts::kOptNeedsValue, name);
          return false;
        }
        value = argv[++i] ? argv[i] : "";
      }
      if (name == "--as") {
        std::string folder;
        if (!NormaliseWindowsRoot(value, folder)) {
          error = Message(texts::kOptBadDrive, value);
          return false;
        }
        if (havePendingAs) {
          error = Message(texts::kOptAsWithoutRoot, pendingAs);
          return false;
        }
        pendingAs = folder;
        havePendingAs = true;
      } else if (name == "--jobs") {
        if (!ParseJobs(value, options.nJobs)) {
          error = Message(texts::kOptBadJobs, value);
          return false;
        }
      } else if (name == "--backup" || name == "--restore") {
        std::string& folder = name == "--backup" ? options.strBackup : options.strRestore;
        if (!folder.empty()) {
          error = Message(texts::kOptGivenTwice, name);
          return false;
        }
        if (value.empty()) {
          error = Message(texts::kOptNeedsValue, name);
          return false;
        }
        folder = value;
      } else if (name == "--log") {
        if (haveLog) {
          error = texts::kOptLogTwice;
          return false;
        }
        if (value.empty()) {
          error = Message(texts::kOptNeedsValue, name);
          return false;
        }
        options.strLogPath = value;
        haveLog = true;
      } else {
        // An empty prefix would skip every folder and report a clean volume.
        if (value.empty()) {
          error = Message(texts::kOptNeedsValue, name);
          return false;
        }
        options.excludes.push_back(value);
      }
      continue;
    }

    if (hasValue) {
      const bool known = name == "--dry-run" || name == "--quiet" || name == "--help" || name == "--version";
      error = Message(known ? texts::kOptTakesNoValue : texts::kOptUnknown, known ? name : arg);
      return false;
    }
    if (name == "--dry-run") {
      options.bDryRun = true;
    } else if (name == "--quiet" || name == "-q") {
      options.bQuiet = true;
    } else if (name == "--help" || name == "-h") {
      options.bHelp = true;
    } else if (name == "--version" || name == "-V") {
      options.bVersion = true;
    } else {
      error = Message(texts::kOptUnknown, arg);
      return false;
    }
  }

  if (havePendingAs) {
    error = Message(texts::kOptAsWithoutRoot, pendingAs);
    return false;
  }
  if (options.bHelp || options.bVersion) return true;
  if (!options.strBackup.empty() && !options.strRestore.empty()) {
    error = texts::kOptBackupWithRestore;
    return false;
  }
  if (!options.strRestore.empty()) {
    if (!notWithRestore.empty()) {
      error = Message(texts::kOptNotWithRestore, notWithRestore);
      return false;
    }
    return true;
  }
  if (options.roots.empty()) {
    error = texts::kOptNoRoot;
    return false;
  }
  return true;
}

// The command line of the offline cleaner, parsed without touching anything.
#pragma once
#include <string>
#include <vector>

struct OfflineRoot {
  std::string strPath;     // the Linux folder to walk, as given
  std::string strWindows;  // the Windows drive or folder it stands for ("C:"), or empty
};

struct OfflineOptions {
  std::vector<OfflineRoot> roots;
  std::vector<std::string> excludes;
  std::string strLogPath;  // empty: no log file
  std::string strBackup;   // --backup DIR: where the files changed are copied first; empty: none
  std::string strRestore;  // --restore DIR: put back what a run with --backup DIR changed
  unsigned nJobs = 0;      // --jobs N; 0: as many as the run has CPUs
  bool bDryRun = false;
  bool bQuiet = false;
  bool bHelp = false;
  bool bVersion = false;
};

// Parses ARGV[1..ARGC-1]. Options may come before, between and after the ROOTs; "--as DRIVE"
// applies to the ROOT that follows it; "--" ends the options. On a bad command line the result is
// false and ERROR holds the one-line message (without the program's name). "--help" and
// "--version" need no ROOT, and "--restore DIR" takes its ROOTs only as stand-ins for the ROOTs
// of the backup run (none: the recorded ones); beside it only --dry-run and --quiet are taken.
bool ParseOfflineOptions(int argc, const char* const* argv, OfflineOptions& options, std::string& error);

// "C:", "c:\Windows\" -> "C:", "C:\Windows": the drive letter upper-cased, trailing backslashes
// dropped. False for anything that is not a drive letter and a colon, optionally followed by a
// backslash and a path.
bool NormaliseWindowsRoot(const std::string& text, std::string& folder);

// The folder a Linux ROOT is walked as: the path without trailing slashes ("/" becomes "").
std::string LinuxWalkFolder(const std::string& path);

// The command-line grammar: ten switches, case-blind, most of them matched by prefix.
//
// The parser works in the program's own command-line buffer: it upper-cases it in place and ends
// every token with a zero where its space was, so that a value (the log path) can be used as a
// plain string pointing into the buffer. Positions are full-width, so a line of any length is
// parsed whole.
#pragma once
#include <cstdint>
#include <span>
#include <string>

// What the switches set. The parser changes only the fields whose switch it meets, so the caller
// fills in the start values first (the defaults below are the program's start values).
struct CommandLineOptions {
  std::uint32_t bSilent = 0;
  const char* pszLogPath = nullptr;  // null: no "/LOG=" given; else points into the buffer
  std::uint32_t bFixRegistry = 1;
  std::uint32_t bScanMapped = 0;
  std::uint32_t bExclude = 0;
  std::string strExclude;
  std::uint32_t bShowHelp = 0;
  std::uint32_t bStartNow = 0;
};

// Upper-cases letters a to z, as the runtime's default locale does; nothing else changes.
void UpperCaseInPlace(std::span<char> text);

// Parses the command line held in BUFFER, which must contain its terminating zero: the text ends
// at the first zero. Returns false, touching neither the buffer nor OPTIONS, when there is none.
bool ParseCommandLineText(std::span<char> buffer, CommandLineOptions& options);

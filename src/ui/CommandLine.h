// The command-line grammar: ten switches, case-blind, most of them matched by prefix.
//
// The parser works in the program's own command-line buffer: it upper-cases it in place and ends
// every token with a zero where its space was, so that a value (the log path) can be used as a
// plain string pointing into the buffer. Positions are full-width, so a line of any length is
// parsed whole.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "run/RunOptions.h"

// The parser changes only the fields of RunOptions whose switch it meets, so the caller fills in
// the start values first (RunOptions' defaults are the program's start values). "/LOG=" points
// pszLogPath into the buffer.

// Upper-cases letters a to z, as the runtime's default locale does; nothing else changes.
void UpperCaseInPlace(std::span<char> text);

// Parses the command line held in BUFFER, which must contain its terminating zero: the text ends
// at the first zero. Returns false, touching neither the buffer nor OPTIONS, when there is none.
bool ParseCommandLineText(std::span<char> buffer, RunOptions& options);

// Whether LINE (a whole command line, left unchanged) asks for silent mode, by the same grammar.
// A second copy asks this before it has a dialog, to know whether anyone is there to see a box.
bool CommandLineAsksSilent(std::string_view line);

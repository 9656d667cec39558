#pragma once

#include <cstdint>
#include <span>
#include <string>

// The computer name Windows keeps in its SYSTEM registry hive (the file
// Windows\System32\config\SYSTEM): the value ComputerName of the key
// ControlSetNNN\Control\ComputerName\ComputerName, NNN being the current control set that the key
// Select names (001 when it names none). The hive is untrusted input: every offset, count and
// length is checked against the bytes given, and the walk is a fixed path of keys, so a hive of
// any shape is read in bounded time.
//
// On success NAME holds the name made safe for a file name: ASCII letters, digits, '-' and '_'
// kept, every other character '_', at most kMaxComputerName characters. False when the hive
// holds no such name or is not a hive.
inline constexpr std::size_t kMaxComputerName = 63;
bool ReadComputerName(std::span<const std::uint8_t> hive, std::string& name);

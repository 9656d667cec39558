// The longest path the system's narrow file functions take, terminating zero included: the one
// size every fixed path and name buffer of the program is made from.
#pragma once
#include <cstddef>

inline constexpr std::size_t kMaxPath = 260;

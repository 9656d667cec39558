// The progress line's text before it is shortened to the line's width.
#pragma once
#include <cstddef>

#include "kit/PathLimit.h"

inline constexpr std::size_t kStatusBuffer = kMaxPath;
// Shortening to the line's width may add an ellipsis; the text leaves room for it.
inline constexpr std::size_t kStatusMax = kStatusBuffer - 1 - 4;

// Copies TEXT into BUFFER (260 characters). A text longer than kStatusMax is cut in its middle,
// keeping its first three characters (the drive) and its end (the file name), so the line still
// shows where the file is and what it is called.
void CopyStatusText(const char* text, char (&buffer)[kStatusBuffer]);

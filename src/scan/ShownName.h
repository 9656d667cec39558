// Names read from an untrusted volume, as the offline cleaner shows them on the terminal and in
// its log: every byte that is not printable text, or that would change what a shown path means,
// is written as '?' followed by its two hexadecimal digits ("a\x01b.exe" -> "a?01b.exe").
//
// '?' cannot be part of a Windows file name, so on a Windows volume a '?' in a shown path is
// always the start of an escape; a real '?' (a name made on Linux) is itself escaped as "?3F",
// so no two names are ever shown alike. The escaped bytes are: C0 controls and DEL; '?', and '\'
// (the separator of the Windows paths the log shows, which a Linux name may hold); every byte of
// a sequence that is not valid UTF-8 (raw 0x80-0xFF bytes, overlong forms, surrogates); and the
// bytes of the characters that are controls or steer how text is laid out: C1 controls
// (U+0080-U+009F), the bidirectional marks, embeddings, overrides and isolates (U+061C,
// U+200E-U+200F, U+202A-U+202E, U+2066-U+2069), the zero-width characters (U+200B-U+200D,
// U+2060-U+2064, U+FEFF) and the line and paragraph separators (U+2028, U+2029).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The longest escaped form of a name of 255 bytes (each byte three characters), and its zero.
inline constexpr std::size_t kShownNameMax = 3 * 255;

// Writes the shown form of NAME into OUT of SIZE characters, zero-terminated. False (and OUT
// empty) when it does not fit.
bool EscapeShownName(std::string_view name, char* out, std::size_t size);

// The shown form of a text that is not one name (a line of a log, a path the log already shows):
// escaped alike, but '?' and '\\' are kept as they are, so that a path shown by the cleaner
// before is shown as it was.
std::string EscapeShownText(std::string_view text);

// The shown form of a text for a page or a table cell, which deal with C0 controls in their own
// way: only the bytes that are not UTF-8 and the characters that reorder or hide text (C1
// controls, the bidirectional and zero-width characters, the line and paragraph separators) are
// escaped; C0 controls, DEL, '?' and '\\' are kept as they are.
std::string EscapeLayoutText(std::string_view text);

// The shown form of a PATH given by the user (a ROOT): each component escaped, the separators
// SEPARATOR kept as they are.
std::string EscapeShownPath(std::string_view path, char separator);

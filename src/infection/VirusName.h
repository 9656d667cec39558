// The name of the one virus the engine finds: what a test of a file reports, and what the
// texts of the log and the report say.
#pragma once

inline constexpr char kVirusName[] = "Quillmoth";

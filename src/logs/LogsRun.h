// cleavix-logs: reads the logs of many machines and summarises them.
#pragma once

inline constexpr int kLogsAllWell = 0;     // every machine is clean or removed
inline constexpr int kLogsAttention = 1;   // some machine is not
inline constexpr int kLogsFailed = 3;      // bad usage, a PATH that cannot be read, no log, an output not written

int RunLogs(int argc, const char* const* argv);

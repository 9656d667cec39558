// The shared message buffer, the log and the report text.
//
// A part formats one message into g_szMessage (FormatMessageText or CopyMessageText, which cut
// to 2045 characters so that the copy with CR LF still fits g_szLogLine), then calls WriteLog (the
// message and CR LF go to the log) or AddReportLine (the same, and the message and a line feed are
// appended to g_strReport).
//
// Where the lines go is decided by whoever opens the log: the Windows program writes them to its
// log file (OpenLogFile/CloseLogFile in Log_win32.cpp), the offline cleaner to its own file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::size_t kMessageBuffer = 2048;
inline constexpr std::size_t kMessageMax = kMessageBuffer - 3;  // 2045 characters

extern char* g_szMessage;   // 2048 bytes while a run has its log open, else null
extern char* g_szLogLine;   // WriteLog's work copy, same life
extern std::uint32_t g_bLogEnabled;
extern std::string g_strReport;

// Receives each finished log line (message plus CR LF). Set by the code that opens the log.
using LogWriter = void (*)(const char* line, std::size_t length);
extern LogWriter g_pfnLogWriter;

// Allocates the two message buffers. When the heap cannot give them, static buffers of the same
// size stand in (the result is then false), so logging and the report never go missing.
bool AllocateMessageBuffers();
void ReleaseMessageBuffers();

// Formats into g_szMessage, cut to 2045 characters. Does nothing without a buffer.
void FormatMessageText(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void CopyMessageText(const char* text);

void WriteLog();
void AddReportLine();

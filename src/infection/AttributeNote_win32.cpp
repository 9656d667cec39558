#include "infection/AttributeNote_win32.h"

#include <cstdio>
#include <cstring>

#include "kit/PathLimit.h"
#include "kit/Trace_win32.h"

namespace {

constexpr char kNoteName[] = "CLEAVIX.ATR";
constexpr char kNotePrefix[] = "cleavix attributes 1 ";
// The longest path a note holds, and the most of a note file ever read.
constexpr std::size_t kMaxNotedPath = 1024;
constexpr std::size_t kMaxNoteBytes = sizeof kNotePrefix + 4 * 9 + kMaxNotedPath + 2;
// The attributes a note puts back: the ones that the repair clears and that a person sees.
constexpr DWORD kPutBack = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

bool ParseHex8(std::span<const char> text, std::size_t at, DWORD& out) {
  if (text.size() < at + 9 || text[at + 8] != ' ') return false;
  DWORD value = 0;
  for (std::size_t i = at; i < at + 8; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return false;
    value = (value << 4) | static_cast<DWORD>(digit);
  }
  out = value;
  return true;
}

bool IsWholePath(const std::string& path) {
  if (path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':' && path[2] == '\\')
    return true;
  return path.size() >= 3 && path[0] == '\\' && path[1] == '\\';
}

std::string DefaultNotePath() {
  char folder[kMaxPath];
  const UINT n = GetWindowsDirectoryA(folder, kMaxPath);
  if (n == 0 || n >= kMaxPath) return {};
  std::string path(folder, n);
  if (path.back() != '\\') path += '\\';
  return path + kNoteName;
}

}  // namespace

std::string FormatAttributeNote(const AttributeNoteRecord& record) {
  char fields[4 * 9 + 1];
  std::snprintf(fields, sizeof fields, "%08lx %08lx %08lx %08lx ", static_cast<unsigned long>(record.attributes),
                static_cast<unsigned long>(record.volumeSerial), static_cast<unsigned long>(record.indexHigh),
                static_cast<unsigned long>(record.indexLow));
  return std::string(kNotePrefix) + fields + record.path + "\r\n";
}

std::optional<AttributeNoteRecord> ParseAttributeNote(std::span<const char> text) {
  const std::size_t prefix = sizeof kNotePrefix - 1;
  if (text.size() < prefix || std::memcmp(text.data(), kNotePrefix, prefix) != 0) return std::nullopt;
  AttributeNoteRecord record;
  DWORD* fields[] = {&record.attributes, &record.volumeSerial, &record.indexHigh, &record.indexLow};
  std::size_t at = prefix;
  for (DWORD* field : fields) {
    if (!ParseHex8(text, at, *field)) return std::nullopt;
    at += 9;
  }
  // The path runs to the line's end, which is the note's end.
  if (text.size() < at + 2 || text[text.size() - 2] != '\r' || text[text.size() - 1] != '\n') return std::nullopt;
  const std::size_t length = text.size() - 2 - at;
  if (length == 0 || length > kMaxNotedPath) return std::nullopt;
  for (std::size_t i = at; i < at + length; ++i)
    if (static_cast<unsigned char>(text[i]) < 0x20) return std::nullopt;
  record.path.assign(text.data() + at, length);
  if (!IsWholePath(record.path)) return std::nullopt;
  return record;
}

CAttributeNote::CAttributeNote(const char* path) : m_strPath(path ? path : DefaultNotePath()) {}

// A note still pending when the program ends is left on disk for the next run.
CAttributeNote::~CAttributeNote() = default;

bool CAttributeNote::Open() {
  if (m_file.IsValid()) return true;
  if (m_strPath.empty()) return false;
  m_file.Reset(CreateFileA(m_strPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!m_file.IsValid()) TraceFailure("CreateFileA (attribute note)", m_strPath.c_str());
  return m_file.IsValid();
}

bool CAttributeNote::Note(HANDLE file, const char* path, DWORD attributes) {
  if ((attributes & kPutBack) == 0 || path == nullptr || std::strlen(path) > kMaxNotedPath || !Open()) return false;
  AttributeNoteRecord record;
  record.attributes = attributes;
  record.path = path;
  BY_HANDLE_FILE_INFORMATION info;
  if (file != INVALID_HANDLE_VALUE && file != nullptr && GetFileInformationByHandle(file, &info)) {
    record.volumeSerial = info.dwVolumeSerialNumber;
    record.indexHigh = info.nFileIndexHigh;
    record.indexLow = info.nFileIndexLow;
  }
  const std::string text = FormatAttributeNote(record);
  DWORD written = 0;
  const bool ok = SetFilePointer(m_file.Get(), 0, nullptr, FILE_BEGIN) == 0 &&
                  WriteFile(m_file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size() && SetEndOfFile(m_file.Get()) && FlushFileBuffers(m_file.Get());
  if (!ok) TraceFailure("WriteFile (attribute note)", m_strPath.c_str());
  return ok;
}

void CAttributeNote::Done() {
  if (!m_file.IsValid()) return;
  // Not flushed: a note that outlives its file's attributes being back changes nothing.
  if (SetFilePointer(m_file.Get(), 0, nullptr, FILE_BEGIN) != 0 || !SetEndOfFile(m_file.Get()))
    TraceFailure("SetEndOfFile (attribute note)", m_strPath.c_str());
}

bool CAttributeNote::FinishLeft() {
  if (m_strPath.empty()) return false;
  std::optional<AttributeNoteRecord> record;
  {
    CHandle note(CreateFileA(m_strPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!note.IsValid()) return false;
    char text[kMaxNoteBytes];
    DWORD got = 0;
    if (ReadFile(note.Get(), text, sizeof text, &got, nullptr) && got < sizeof text)
      record = ParseAttributeNote(std::span<const char>(text, got));
  }
  bool putBack = false;
  if (record) {
    const char* path = record->path.c_str();
    // Held without delete sharing from the check to the change, so it is not renamed away.
    CHandle file(CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    bool same = true;
    if (record->volumeSerial != 0 || record->indexHigh != 0 || record->indexLow != 0) {
      BY_HANDLE_FILE_INFORMATION info;
      same = file.IsValid() && GetFileInformationByHandle(file.Get(), &info) &&
             info.dwVolumeSerialNumber == record->volumeSerial && info.nFileIndexHigh == record->indexHigh &&
             info.nFileIndexLow == record->indexLow;
    }
    const DWORD now = GetFileAttributesA(path);
    if (same && now != INVALID_FILE_ATTRIBUTES && !(now & FILE_ATTRIBUTE_DIRECTORY)) {
      const DWORD missing = record->attributes & kPutBack & ~now;
      if (missing != 0) {
        putBack = SetFileAttributesA(path, (now & ~FILE_ATTRIBUTE_NORMAL) | missing) != 0;
        if (!putBack) TraceFailure("SetFileAttributesA (attribute note)", path);
      }
    }
  }
  m_file.Close();
  if (!DeleteFileA(m_strPath.c_str())) TraceFailure("DeleteFileA (attribute note)", m_strPath.c_str());
  return putBack;
}

void CAttributeNote::Remove() {
  if (!m_file.IsValid()) return;
  m_file.Close();
  if (!DeleteFileA(m_strPath.c_str())) TraceFailure("DeleteFileA (attribute note)", m_strPath.c_str());
}

CAttributeNote& RunAttributeNote() {
  static CAttributeNote note;
  return note;
}

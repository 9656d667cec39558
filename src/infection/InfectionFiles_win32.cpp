// The infection tests on files: open, size and map the file, then let the portable code in
// InfectionImage.cpp decide. Each handle, mapping and view is owned by one object below and is
// released exactly once, whichever way a function returns.
#include <windows.h>

#include <cstdint>
#include <span>

#include "infection/InfectionFiles.h"
#include "infection/InfectionImage.h"

namespace {

constexpr std::size_t kNameBufferSize = 260;

class CFileHandle {
 public:
  explicit CFileHandle(HANDLE h) : m_h(h) {}
  ~CFileHandle() {
    if (IsValid()) CloseHandle(m_h);
  }
  CFileHandle(const CFileHandle&) = delete;
  CFileHandle& operator=(const CFileHandle&) = delete;
  bool IsValid() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
  HANDLE Get() const { return m_h; }

 private:
  HANDLE m_h;
};

// A file mapping object; CreateFileMapping reports failure with a null handle.
class CMapping {
 public:
  explicit CMapping(HANDLE h) : m_h(h) {}
  ~CMapping() {
    if (m_h != nullptr) CloseHandle(m_h);
  }
  CMapping(const CMapping&) = delete;
  CMapping& operator=(const CMapping&) = delete;
  bool IsValid() const { return m_h != nullptr; }
  HANDLE Get() const { return m_h; }

 private:
  HANDLE m_h;
};

// A mapped view of SIZE bytes; unmapping a writable view writes its changes to the file.
class CView {
 public:
  CView(HANDLE mapping, DWORD access, std::uint32_t size)
      : m_p(static_cast<std::uint8_t*>(MapViewOfFile(mapping, access, 0, 0, size))), m_size(size) {}
  ~CView() {
    if (m_p != nullptr) UnmapViewOfFile(m_p);
  }
  CView(const CView&) = delete;
  CView& operator=(const CView&) = delete;
  bool IsValid() const { return m_p != nullptr; }
  std::span<std::uint8_t> Bytes() const { return {m_p, m_size}; }

 private:
  std::uint8_t* m_p;
  std::uint32_t m_size;
};

// The file's size (its low 32 bits, all there is); false when it can't be taken or when the file
// reaches 4 GB or more. No view of the whole of such a file fits this process, and a view of
// only its first low-32-bits bytes would let the repair cut a huge file down to a few kilobytes.
bool GetMappableFileSize(HANDLE file, std::uint32_t& size) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  const DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  if (high != 0) return false;
  size = low;
  return true;
}

// Opens PATH for reading (read sharing, existing files only), applies the size gate before any
// mapping, maps the whole file read-only and runs TEST over the view.
bool ExamineFile(const char* path, bool (*sizeAccepted)(std::uint32_t),
                 bool (*test)(std::span<const std::uint8_t>, std::uint32_t)) {
  if (path == nullptr) return false;
  CFileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr));
  if (!file.IsValid()) return false;
  std::uint32_t size = 0;
  if (!GetMappableFileSize(file.Get(), size) || !sizeAccepted(size)) return false;
  CMapping mapping(CreateFileMappingA(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.IsValid()) return false;
  CView view(mapping.Get(), FILE_MAP_READ, size);
  if (!view.IsValid()) return false;
  return test(view.Bytes(), size);
}

}  // namespace

bool IsFileInfected(const char* path, char* nameBuffer) {
  const bool infected = ExamineFile(path, &InfectedSizeAccepted, &IsInfectedImage);
  FillVirusName(nameBuffer, kNameBufferSize, infected);
  return infected;
}

bool IsViralFile(const char* path) { return ExamineFile(path, &ViralSizeAccepted, &IsViralImage); }

bool RepairInfectedFile(const char* path) {
  if (path == nullptr) return false;
  // No sharing: nobody may read or change the file while its header is rewritten and it is cut.
  CFileHandle file(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr));
  if (!file.IsValid()) return false;
  std::uint32_t size = 0;
  if (!GetMappableFileSize(file.Get(), size) || !RepairSizeAccepted(size)) return false;

  std::uint32_t cut = 0;
  {
    CMapping mapping(CreateFileMappingA(file.Get(), nullptr, PAGE_READWRITE, 0, 0, nullptr));
    if (!mapping.IsValid()) return false;
    CView view(mapping.Get(), FILE_MAP_WRITE, size);
    if (!view.IsValid()) return false;
    if (!RepairInfectedImage(view.Bytes(), &cut)) return false;
  }  // the view goes first, writing the new header, then the mapping: a mapped file can't be cut

  // The header is rewritten; a failure to cut the file leaves the virus's bytes behind the
  // program's data, outside the image, and is not reported.
  LONG high = 0;
  SetLastError(NO_ERROR);
  if (SetFilePointer(file.Get(), static_cast<LONG>(cut), &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
      GetLastError() == NO_ERROR)
    SetEndOfFile(file.Get());
  return true;
}

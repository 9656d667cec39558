// A repair whose writes the system refuses: refused before any byte changed, the program is as it
// was and is never deleted for it; a write that changed something is still a failed repair.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SampleBuilder.h"
#include "infection/RepairWatch.h"
#include "run/Log.h"
#include "run/RunState.h"
#include "scan/FileSequence.h"

namespace {

using sample::Bytes;

// A file whose Nth write (from 1) is refused, as a write-protected medium or a share that takes
// no writes refuses it; HALF makes that write put its first half in place before it fails.
class CRefusingFile : public CSpanFile {
 public:
  CRefusingFile(std::span<std::uint8_t> bytes, int refused, bool half, bool readBackFails)
      : CSpanFile(bytes), m_nRefused(refused), m_bHalf(half), m_bReadBackFails(readBackFails) {}

  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (m_bReadBackFails && m_nWrites >= m_nRefused) return false;
    return CSpanFile::ReadAt(offset, out);
  }
  bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (++m_nWrites != m_nRefused) return CSpanFile::WriteAt(offset, bytes);
    if (m_bHalf) (void)CSpanFile::WriteAt(offset, bytes.first(bytes.size() / 2));
    return false;
  }
  bool Truncate(std::uint64_t length) override {
    ++m_nCuts;
    return CSpanFile::Truncate(length);
  }
  int Cuts() const { return m_nCuts; }

 private:
  int m_nRefused;
  bool m_bHalf;
  bool m_bReadBackFails;
  int m_nWrites = 0;
  int m_nCuts = 0;
};

TEST(RefusedWriteTest, OnlyAWriteRefusedBeforeAnyChangeLeavesTheProgramAsItWas) {
  const Bytes clean = sample::BuildCleanImage(3);
  Bytes infected;
  ASSERT_TRUE(sample::BuildInfected(clean, {}, infected));
  struct Case {
    const char* what;
    int refused;  // 0: none
    bool half, readBackFails;
    RepairReason reason;
    bool unchanged;
  } cases[] = {
      {"every write taken", 0, false, false, RepairReason::Repaired, false},
      {"the first write refused outright", 1, false, false, RepairReason::OpenFailed, true},
      {"the first write stops half-way", 1, true, false, RepairReason::WriteFailed, false},
      {"refused, and the range cannot be read again: left on no evidence of a change", 1, false, true,
       RepairReason::OpenFailed, true},
      {"the header written, the second write refused", 2, false, false, RepairReason::WriteFailed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes(infected);
    CRefusingFile file(bytes, c.refused, c.half, c.readBackFails);
    const RepairResult r = RepairOpenedFile(file, static_cast<std::uint32_t>(bytes.size()));
    EXPECT_EQ(r.reason, c.reason) << RepairReasonName(r.reason);
    EXPECT_EQ(bytes == infected, c.unchanged);
    if (!r.Succeeded()) {
      EXPECT_EQ(file.Cuts(), 0);
    }
  }
}

std::string g_log;
void Capture(const char* line, std::size_t length) { g_log.append(line, length); }

// The walk's host whose repair meets a refusing file, and which records any deletion.
class CRefusingHost : public CFileOperations {
 public:
  explicit CRefusingHost(Bytes& bytes) : m_bytes(bytes) {}
  bool bDeleted = false;
  void ShowStatus(const char*) override {}
  FileVerdict ExamineFile(const FileEntry&) override { return {true, false}; }
  RepairResult RepairInfectedFile(const FileEntry&) override {
    CRefusingFile file(m_bytes, 1, false, false);
    return RepairOpenedFile(file, static_cast<std::uint32_t>(m_bytes.size()));
  }
  DeleteOutcome ForceDeleteFile(const FileEntry&, DeleteGround) override {
    bDeleted = true;
    return DeleteOutcome::Deleted;
  }
  void SetAttributes(const FileEntry&, std::uint32_t) override {}

 private:
  Bytes& m_bytes;
};

class CNoFolder : public CFolder {};

TEST(RefusedWriteTest, TheWalkLeavesSuchAProgramNeitherRepairedNorDeleted) {
  ASSERT_TRUE(AllocateMessageBuffers());
  g_pfnLogWriter = &Capture;
  g_bLogEnabled = 1;
  g_log.clear();
  g_counters = RunCounters{};
  Bytes infected;
  ASSERT_TRUE(sample::BuildInfected(sample::BuildCleanImage(3), {}, infected));
  const Bytes before(infected);
  CRefusingHost host(infected);
  CNoFolder folder;
  DirEntry entry;
  entry.dwAttributes = 0x21;
  entry.nSize = infected.size();
  ScanFile(host, FileEntry{folder, entry, "E:\\Share\\tool.exe"});
  EXPECT_FALSE(host.bDeleted);
  EXPECT_EQ(infected, before);
  EXPECT_EQ(g_log,
            "The file \"E:\\Share\\tool.exe\" is infected with Quillmoth. The tool could neither repair nor delete "
            "this file.\r\n\r\n");
  EXPECT_EQ(g_counters.nNotDeleted, 1u);
  EXPECT_EQ(g_counters.nDeleted, 0u);
  ReleaseMessageBuffers();
  g_pfnLogWriter = nullptr;
}

}  // namespace

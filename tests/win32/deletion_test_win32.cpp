// The deletion of a file judged infected or viral, on the real file functions: the very file that
// was examined again is deleted, whatever its attributes; a file put in its place since its test
// is left exactly as it is, with its line in the log; a file another program holds is waited for.
// The NT road deletes through its one open; the 9x road (under the win98 setting) holds the file
// without sharing while it examines it.
// sandbox-versions: win98
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "HeldFile_win32.h"
#include "SampleBuilder.h"
#include "kit/Handles_win32.h"
#include "run/Log.h"
#include "run/Platform.h"
#include "run/RunState.h"
#include "scan/ForceDelete.h"
#include "scan/WalkHost_win32.h"

namespace {

using sample::Bytes;

constexpr DWORD kHidden = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

std::string g_log;
void Capture(const char* line, std::size_t length) { g_log.append(line, length); }

std::uintptr_t NextHandleValue() {
  HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(h);
  return reinterpret_cast<std::uintptr_t>(h);
}

struct Written {
  DWORD attributes = 0;
  FILETIME lastWrite{};
  Bytes bytes;
  bool operator==(const Written& o) const {
    return attributes == o.attributes && CompareFileTime(&lastWrite, &o.lastWrite) == 0 && bytes == o.bytes;
  }
};

Written StateOf(const std::string& path) {
  Written w;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return w;
  w.attributes = data.dwFileAttributes;
  w.lastWrite = data.ftLastWriteTime;
  sample::ReadFileBytes(path, w.bytes);
  return w;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class DeletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DetectPlatform();
    ASSERT_TRUE(AllocateMessageBuffers());
    g_pfnLogWriter = &Capture;
    g_bLogEnabled = 1;
    g_log.clear();
    g_counters = RunCounters{};
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    folder = std::string(temp) + "cleavix-deletion-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    clean = sample::BuildCleanImage(3, 80000);
    ASSERT_TRUE(sample::BuildViral(70000, sample::ViralCode(), viral));
    ASSERT_TRUE(sample::BuildUnrepairable(sample::BuildCleanImage(3), {}, unrepairable));
    ASSERT_TRUE(sample::BuildInfected(sample::BuildCleanImage(3), {}, repairable));
  }
  void TearDown() override {
    for (const std::string& p : planted) {
      SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(p.c_str());
    }
    RemoveDirectoryA(folder.c_str());
    g_pfnLogWriter = nullptr;
    ReleaseMessageBuffers();
  }

  std::string Plant(const std::string& name, const Bytes& bytes, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    const std::string path = folder + "\\" + name;
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(sample::WriteFileBytes(path, bytes)) << path;
    SetFileAttributesA(path.c_str(), attributes);
    planted.push_back(path);
    return path;
  }

  // Holds PATH open with ACCESS and SHARE and lets it go after MS milliseconds.
  CHandle HoldFor(const std::string& path, DWORD access, DWORD share, DWORD ms) {
    return HoldFileFor(held, path, access, share, ms);
  }

  void DeletesWhateverTheAttributes();
  void LeavesWhatIsNoLongerJudged();
  void WaitsForAHolderThenLeavesIt();
  void TheWalkLeavesASwappedFileWithItsLine();

  std::string folder;
  std::vector<std::string> planted;
  Bytes clean, viral, unrepairable, repairable;
  HeldFile held{};
};

void DeletionTest::DeletesWhateverTheAttributes() {
  // Once, so that what the system sets up on a first call does not count as left open.
  EXPECT_EQ(DeleteExaminedFile(Plant("first.exe", viral).c_str(), DeleteGround::Viral), DeleteOutcome::Deleted);
  const std::uintptr_t handles = NextHandleValue();
  for (DWORD attributes : {DWORD{FILE_ATTRIBUTE_NORMAL}, DWORD{FILE_ATTRIBUTE_READONLY}, kHidden}) {
    const std::string v = Plant("viral.exe", viral, attributes);
    EXPECT_EQ(DeleteExaminedFile(v.c_str(), DeleteGround::Viral), DeleteOutcome::Deleted) << attributes;
    EXPECT_FALSE(Exists(v)) << attributes;
    const std::string u = Plant("unrepairable.exe", unrepairable, attributes);
    EXPECT_EQ(DeleteExaminedFile(u.c_str(), DeleteGround::Infected), DeleteOutcome::Deleted) << attributes;
    EXPECT_FALSE(Exists(u)) << attributes;
  }
  EXPECT_EQ(NextHandleValue(), handles) << "a handle was left open";
  EXPECT_EQ(DeleteExaminedFile((folder + "\\missing.exe").c_str(), DeleteGround::Viral), DeleteOutcome::NotDeleted);
}

void DeletionTest::LeavesWhatIsNoLongerJudged() {
  struct Case {
    const char* what;
    const Bytes* now;  // what the name holds at the deletion
    DeleteGround ground;
  } cases[] = {
      {"a viral file replaced by a clean program", &clean, DeleteGround::Viral},
      {"an unrepairable file replaced by a clean program", &clean, DeleteGround::Infected},
      {"an infected program that is not viral, asked as viral", &repairable, DeleteGround::Viral},
      {"a viral file too small to be infected, asked as infected", &viral, DeleteGround::Infected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Plant("judged.exe", *c.now, kHidden);
    const Written before = StateOf(path);
    EXPECT_EQ(DeleteExaminedFile(path.c_str(), c.ground), DeleteOutcome::Changed);
    EXPECT_TRUE(StateOf(path) == before) << "bytes, attributes and time as they were";
  }
}

void DeletionTest::WaitsForAHolderThenLeavesIt() {
  // A writer could change the file after its examination: it is waited for, about a second.
  {
    const std::string path = Plant("written.exe", viral);
    CHandle thread = HoldFor(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 300);
    EXPECT_EQ(DeleteExaminedFile(path.c_str(), DeleteGround::Viral), DeleteOutcome::Deleted);
    WaitForSingleObject(thread.Get(), 5000);
    EXPECT_FALSE(Exists(path));
  }
  {
    const std::string path = Plant("kept.exe", viral, FILE_ATTRIBUTE_HIDDEN);
    CHandle thread = HoldFor(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 4000);
    const DWORD start = GetTickCount();
    EXPECT_EQ(DeleteExaminedFile(path.c_str(), DeleteGround::Viral), DeleteOutcome::NotDeleted);
    const DWORD took = GetTickCount() - start;
    WaitForSingleObject(thread.Get(), 10000);
    EXPECT_GE(took, 700u);
    EXPECT_LE(took, 2500u);
    Bytes now;
    ASSERT_TRUE(sample::ReadFileBytes(path, now));
    EXPECT_EQ(now, viral);
    EXPECT_EQ(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, DWORD{FILE_ATTRIBUTE_HIDDEN})
        << "nothing was written to a file that was not examined again";
  }
}

// The walk's host with the moment between a file's test and its deletion made to happen: right
// after its examination, the viral file is renamed away and a clean program takes its name.
class CSwappingHost : public CWin32WalkHost {
 public:
  CSwappingHost(const std::string& aside, const std::string& replacement)
      : CWin32WalkHost(Win32WalkSettings{}), m_aside(aside), m_replacement(replacement) {}
  FileVerdict ExamineFile(const FileEntry& file) override {
    const FileVerdict verdict = CWin32WalkHost::ExamineFile(file);
    MoveFileA(file.pszPath, m_aside.c_str());
    MoveFileA(m_replacement.c_str(), file.pszPath);
    return verdict;
  }

 private:
  std::string m_aside, m_replacement;
};

class CNoFolder : public CFolder {};

void DeletionTest::TheWalkLeavesASwappedFileWithItsLine() {
  const std::string path = Plant("tool.exe", viral, FILE_ATTRIBUTE_READONLY);
  const std::string replacement = Plant("replacement.exe", clean, FILE_ATTRIBUTE_HIDDEN);
  const std::string aside = folder + "\\aside.exe";
  planted.push_back(aside);
  const Written program = StateOf(replacement);
  CSwappingHost host(aside, replacement);
  CNoFolder where;
  DirEntry entry;
  entry.dwAttributes = FILE_ATTRIBUTE_READONLY;
  entry.nSize = viral.size();
  ScanFile(host, FileEntry{where, entry, path.c_str()});

  EXPECT_TRUE(StateOf(path) == program) << "the clean program is there as it was, its attributes too";
  EXPECT_TRUE(StateOf(aside).bytes == viral) << "the viral file was never at the name when it was deleted";
  EXPECT_EQ(g_log, "The tool could not delete the viral file \"" + path + "\".\r\n\r\n");
  EXPECT_EQ(g_counters.nDeleted, 0u);
  EXPECT_EQ(g_counters.nNotDeleted, 1u);
}

TEST_F(DeletionTest, DeletesWhateverTheAttributes) {
  ASSERT_TRUE(g_platform.bNT);
  DeletesWhateverTheAttributes();
}
TEST_F(DeletionTest, LeavesWhatIsNoLongerJudged) { LeavesWhatIsNoLongerJudged(); }
TEST_F(DeletionTest, WaitsForAHolderThenLeavesIt) { WaitsForAHolderThenLeavesIt(); }
TEST_F(DeletionTest, TheWalkLeavesASwappedFileWithItsLine) { TheWalkLeavesASwappedFileWithItsLine(); }

// The NT road shares with readers: a file that someone reads (and lets be deleted) is examined
// and marked for deletion all the same, and goes when the reader lets it go. (Whether the walk
// counts it deleted at once depends on the system refusing opens of a file marked so, as Windows
// does and Wine does not.)
TEST_F(DeletionTest, AReaderDoesNotKeepAViralFile) {
  const std::string path = Plant("read.exe", viral);
  HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_NE(DeleteExaminedFile(path.c_str(), DeleteGround::Viral), DeleteOutcome::Changed);
  CloseHandle(reader);
  EXPECT_FALSE(Exists(path));
}

using DeletionTest_V_win98 = DeletionTest;

TEST_F(DeletionTest_V_win98, DeletesWhateverTheAttributes) {
  ASSERT_FALSE(g_platform.bNT) << "the win98 setting must give the 9x road";
  DeletesWhateverTheAttributes();
}
TEST_F(DeletionTest_V_win98, LeavesWhatIsNoLongerJudged) { LeavesWhatIsNoLongerJudged(); }
TEST_F(DeletionTest_V_win98, WaitsForAHolderThenLeavesIt) { WaitsForAHolderThenLeavesIt(); }
TEST_F(DeletionTest_V_win98, TheWalkLeavesASwappedFileWithItsLine) { TheWalkLeavesASwappedFileWithItsLine(); }

}  // namespace

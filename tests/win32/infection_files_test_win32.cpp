// The infection tests on real files under the Windows API: the round trip on programs built with
// this project (infected by the sample builder, found, repaired, equal to the original and
// running as before), sharing and read-only files, viral sizes, and the prefix's own system files.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "SampleBuilder.h"
#include "infection/AttributeNote_win32.h"
#include "infection/InfectionFiles.h"

namespace {

using sample::Bytes;

std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path);
  return s.substr(0, s.find_last_of('\\') + 1);
}

// The process's handle count, where the system reports it; -1 otherwise.
long HandleCount() {
  using Fn = BOOL(WINAPI*)(HANDLE, PDWORD);
  static const auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetProcessHandleCount")));
  DWORD n = 0;
  return fn && fn(GetCurrentProcess(), &n) ? static_cast<long>(n) : -1;
}

// True when nothing of ours still holds the file: it opens without any sharing.
bool NothingHolds(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// Runs PROGRAM with ARGS, its output going to a file; gives the output and the exit status.
bool RunProgram(const std::string& program, const std::string& args, const std::string& outPath, std::string& output,
                DWORD& status) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out;
  si.hStdError = out;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  std::string cmd = "\"" + program + "\" " + args;
  const BOOL started = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(out);
  if (!started) return false;
  const bool ended = WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  Bytes bytes;
  if (!ended || !sample::ReadFileBytes(outPath, bytes)) return false;
  output.assign(bytes.begin(), bytes.end());
  return true;
}

class InfectionFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    folder_ = std::string(temp) + "cleavix-infection-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder_.c_str(), nullptr);
    folder_ += "\\";
  }
  void TearDown() override {
    for (const auto& f : made_) {
      SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(f.c_str());
    }
    RemoveDirectoryA(folder_.c_str());
  }
  std::string Put(const std::string& name, const Bytes& bytes) {
    const std::string path = folder_ + name;
    made_.push_back(path);
    EXPECT_TRUE(sample::WriteFileBytes(path, bytes)) << path;
    return path;
  }
  Bytes Read(const std::string& path) {
    Bytes b;
    EXPECT_TRUE(sample::ReadFileBytes(path, b)) << path;
    return b;
  }
  // The original as a repair leaves it: the same bytes with CheckSum 0 (the linker sets one).
  static Bytes WithoutCheckSum(Bytes b) {
    sample::PeInfo info;
    EXPECT_TRUE(sample::ReadPeInfo(b, info));
    std::memset(&b[info.lfanew + 88], 0, 4);
    return b;
  }
  // Infects a copy of the program NAME beside the test, repairs it and checks it equals the original.
  std::string RoundTrip(const std::string& name) {
    const Bytes clean = Read(ProgramFolder() + name);
    Bytes infected;
    EXPECT_TRUE(sample::BuildInfected(clean, {}, infected));
    const std::string path = Put("infected-" + name, infected);

    char virus[260];
    std::memset(virus, 'x', sizeof virus);
    const long handles = HandleCount();
    EXPECT_TRUE(IsFileInfected(path.c_str(), virus)) << name;
    EXPECT_STREQ(virus, "Quillmoth");
    EXPECT_FALSE(IsViralFile(path.c_str())) << name;
    EXPECT_TRUE(RepairInfectedFile(path.c_str())) << name;
    EXPECT_EQ(HandleCount(), handles) << "a handle was left open";
    EXPECT_TRUE(NothingHolds(path));
    EXPECT_TRUE(Read(path) == WithoutCheckSum(clean)) << name << " is not the original after the repair";
    EXPECT_FALSE(IsFileInfected(path.c_str(), virus));
    EXPECT_STREQ(virus, "");
    return path;
  }
  std::string folder_;
  std::vector<std::string> made_;
};

TEST_F(InfectionFilesTest, ConsoleProgramRoundTripRunsAsBefore) {
  const std::string original = ProgramFolder() + "hello_console.exe";
  const std::string repaired = RoundTrip("hello_console.exe");
  made_.push_back(folder_ + "out1.txt");
  made_.push_back(folder_ + "out2.txt");
  std::string before, after;
  DWORD s1 = 0, s2 = 0;
  ASSERT_TRUE(RunProgram(original, "", folder_ + "out1.txt", before, s1));
  ASSERT_TRUE(RunProgram(repaired, "", folder_ + "out2.txt", after, s2));
  EXPECT_NE(before.find("hello from a clean program"), std::string::npos) << before;
  EXPECT_EQ(after, before);
  EXPECT_EQ(s1, 7u);
  EXPECT_EQ(s2, s1);
}

TEST_F(InfectionFilesTest, LibraryRoundTripLoadsAsBefore) {
  const std::string program = ProgramFolder() + "hello_console.exe";
  const std::string repaired = RoundTrip("cleanlib.dll");
  made_.push_back(folder_ + "out1.txt");
  made_.push_back(folder_ + "out2.txt");
  std::string before, after;
  DWORD s1 = 0, s2 = 0;
  ASSERT_TRUE(RunProgram(program, "\"" + ProgramFolder() + "cleanlib.dll\"", folder_ + "out1.txt", before, s1));
  ASSERT_TRUE(RunProgram(program, "\"" + repaired + "\"", folder_ + "out2.txt", after, s2));
  EXPECT_NE(before.find("greeting from the clean library"), std::string::npos) << before;
  EXPECT_EQ(after, before);
  EXPECT_EQ(s2, s1);
}

TEST_F(InfectionFilesTest, ViralSizesAndSmallFiles) {
  struct Case {
    std::uint32_t size;
    bool infected, viral;
  } cases[] = {{65000, false, false}, {65001, false, true}, {72999, false, true}, {73000, true, true}};
  for (const auto& c : cases) {
    Bytes viral;
    ASSERT_TRUE(sample::BuildViral(c.size, sample::ViralCode(), viral));
    const std::string path = Put("viral-" + std::to_string(c.size) + ".exe", viral);
    char name[260] = "stale";
    EXPECT_EQ(IsFileInfected(path.c_str(), name), c.infected) << c.size;
    EXPECT_STREQ(name, c.infected ? "Quillmoth" : "");
    EXPECT_EQ(IsViralFile(path.c_str()), c.viral) << c.size;
    EXPECT_TRUE(NothingHolds(path));
  }
  char name[260] = "stale";
  EXPECT_FALSE(IsFileInfected((folder_ + "missing.exe").c_str(), name));
  EXPECT_STREQ(name, "");
  EXPECT_FALSE(IsViralFile((folder_ + "missing.exe").c_str()));
  EXPECT_FALSE(RepairInfectedFile((folder_ + "missing.exe").c_str()));
  // A folder is not a file to examine.
  EXPECT_FALSE(IsFileInfected(folder_.c_str(), name));
  EXPECT_FALSE(IsViralFile(folder_.c_str()));
}

TEST_F(InfectionFilesTest, FileHeldOpenByAnotherHandle) {
  const Bytes clean = sample::BuildCleanImage(2);
  Bytes infected, viral;
  ASSERT_TRUE(sample::BuildInfected(clean, {}, infected));
  ASSERT_TRUE(sample::BuildViral(70000, sample::ViralCode(), viral));
  const std::string path = Put("held.exe", infected), viralPath = Put("held-viral.exe", viral);

  {
    // A writer that shares everything: the tests, which share reading only, can't open the file.
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE viralWriter = CreateFileA(viralPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    ASSERT_NE(viralWriter, INVALID_HANDLE_VALUE);
    char name[260] = "stale";
    EXPECT_FALSE(IsFileInfected(path.c_str(), name));
    EXPECT_STREQ(name, "");
    EXPECT_FALSE(IsViralFile(viralPath.c_str()));
    CloseHandle(writer);
    CloseHandle(viralWriter);
  }
  {
    // Any other open handle, even a reader sharing everything, makes the repair fail untouched.
    HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    char name[260];
    EXPECT_TRUE(IsFileInfected(path.c_str(), name));
    EXPECT_FALSE(RepairInfectedFile(path.c_str()));
    CloseHandle(reader);
  }
  EXPECT_TRUE(Read(path) == infected);
  EXPECT_TRUE(RepairInfectedFile(path.c_str()));
  EXPECT_TRUE(Read(path) == clean);
}

TEST_F(InfectionFilesTest, ReadOnlyFileIsRepairedOnceItsAttributesAllowWriting) {
  const Bytes clean = sample::BuildCleanImage(3, 30000);
  Bytes infected;
  ASSERT_TRUE(sample::BuildInfected(clean, {}, infected));
  const std::string path = Put("readonly.exe", infected);
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  char name[260];
  EXPECT_TRUE(IsFileInfected(path.c_str(), name));
  // Windows refuses to open a read-only file for writing. Wine run by root does not (the
  // attribute is the absence of Unix write bits, which root ignores), so the refusal is only
  // checked where the system enforces it.
  HANDLE probe = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  const bool enforced = probe == INVALID_HANDLE_VALUE;
  if (!enforced) CloseHandle(probe);
  if (enforced) {
    EXPECT_FALSE(RepairInfectedFile(path.c_str()));
    EXPECT_TRUE(Read(path) == infected);
  } else {
    std::printf("note: this system lets a read-only file be opened for writing\n");
  }
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(RepairInfectedFile(path.c_str()));
  EXPECT_TRUE(Read(path) == clean);
}

TEST_F(InfectionFilesTest, KeptAttributesGoBackWhileTheRepairsHandleWritesOn) {
  // The walk clears a read-only file's attributes for the repair; the repair sets them back as
  // soon as its handle is open, so a program ended during the repair leaves the file read-only.
  // Access is granted at the open: the handle, shared with nobody, writes on afterwards.
  const Bytes clean = sample::BuildCleanImage(3, 30000);
  Bytes infected;
  ASSERT_TRUE(sample::BuildInfected(clean, {}, infected));
  const std::string held = Put("held.bin", Bytes(100, 0x41));
  HANDLE h = CreateFileA(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileAttributesA(held.c_str(), FILE_ATTRIBUTE_READONLY)) << GetLastError();
  DWORD put = 0;
  EXPECT_TRUE(WriteFile(h, "written", 7, &put, nullptr) && put == 7) << GetLastError();
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesA(held.c_str()) & FILE_ATTRIBUTE_READONLY, DWORD{FILE_ATTRIBUTE_READONLY});
  EXPECT_EQ(Read(held)[0], 'w');

  for (const DWORD kept : {DWORD{FILE_ATTRIBUTE_READONLY}, DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
                           DWORD{FILE_ATTRIBUTE_NORMAL}}) {
    SCOPED_TRACE(kept);
    const std::string path = Put("kept.exe", infected);
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    const RepairResult r = RepairFileAtPath(path.c_str(), kept);
    EXPECT_EQ(r.reason, RepairReason::Repaired) << RepairReasonName(r.reason);
    constexpr DWORD kShown = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    EXPECT_EQ(GetFileAttributesA(path.c_str()) & kShown, kept & kShown);
    EXPECT_TRUE(Read(path) == clean);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST_F(InfectionFilesTest, AttributesARunClearedAreBackAfterTheNextRunsStart) {
  // A run ended between clearing a file's attributes for its repair and setting them back leaves
  // its note; the next run puts them back on that file only, and never on another file that has
  // taken its name since.
  constexpr DWORD kShown = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const std::string notePath = folder_ + "note.atr";
  made_.push_back(notePath);
  struct Case {
    const char* what;
    DWORD kept;
    bool replaced;  // another file put at the path after the note
    bool done;      // the attributes were back before the run ended
    DWORD expected;
  } cases[] = {
      {"read-only, ended in between", FILE_ATTRIBUTE_READONLY, false, false, FILE_ATTRIBUTE_READONLY},
      {"hidden system, ended in between", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, false, false,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {"another file at the path", FILE_ATTRIBUTE_READONLY, true, false, 0},
      {"attributes back before the end", FILE_ATTRIBUTE_READONLY, false, true, 0},
  };
  {
    // Archive alone (most files) is nothing a note would put back: none is written for it.
    CAttributeNote note(notePath.c_str());
    EXPECT_FALSE(note.Note(INVALID_HANDLE_VALUE, (folder_ + "archived.exe").c_str(), FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(GetFileAttributesA(notePath.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Put("noted.exe", Bytes(4000, 0x5a));
    {
      CAttributeNote note(notePath.c_str());
      HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      ASSERT_TRUE(note.Note(h, path.c_str(), c.kept));
      CloseHandle(h);
      if (c.done) note.Done();
    }  // the run ends here, with its note on disk unless done
    if (c.replaced) {
      // A new file under the name: created before the old one goes, so it cannot reuse its index.
      const std::string other = Put("other.exe", Bytes(10, 1));
      ASSERT_TRUE(DeleteFileA(path.c_str()));
      ASSERT_TRUE(MoveFileA(other.c_str(), path.c_str()));
    }
    ASSERT_EQ(GetFileAttributesA(path.c_str()) & kShown, 0u);
    CAttributeNote next(notePath.c_str());
    EXPECT_EQ(next.FinishLeft(), c.expected != 0);
    EXPECT_EQ(GetFileAttributesA(path.c_str()) & kShown, c.expected);
    EXPECT_EQ(GetFileAttributesA(notePath.c_str()), INVALID_FILE_ATTRIBUTES) << "the note is removed";
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
  }
}

TEST(AttributeNoteText, OnlyAWholeNoteIsRead) {
  AttributeNoteRecord r;
  r.attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  r.volumeSerial = 0x1234abcd;
  r.indexHigh = 7;
  r.indexLow = 0xffffffff;
  r.path = "D:\\Apps\\tool 1.exe";
  const std::string text = FormatAttributeNote(r);
  const auto back = ParseAttributeNote(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->attributes, r.attributes);
  EXPECT_EQ(back->volumeSerial, r.volumeSerial);
  EXPECT_EQ(back->indexHigh, r.indexHigh);
  EXPECT_EQ(back->indexLow, r.indexLow);
  EXPECT_EQ(back->path, r.path);
  const std::string prefix = text.substr(0, text.find("D:"));
  for (const std::string& bad : {
           text.substr(0, text.size() - 1),       // cut short
           std::string(),                         // empty (a note emptied when done)
           "x" + text,                            // not ours
           prefix + "tool.exe\r\n",               // not a whole path
           prefix + "D:\\a\nb.exe\r\n",          // a control character
           prefix + "\r\n",                       // no path
           prefix.substr(0, prefix.size() - 9) + "zzzzzzzz " + "D:\\a.exe\r\n",  // not hex
           prefix + std::string(2000, 'a') + "\r\n",                            // too long
       })
    EXPECT_FALSE(ParseAttributeNote(bad).has_value()) << bad;
}

TEST_F(InfectionFilesTest, RefusedRepairLeavesTheFileAsItWas) {
  const Bytes clean = sample::BuildCleanImage(2);
  Bytes unrepairable, small;
  ASSERT_TRUE(sample::BuildUnrepairable(clean, {}, unrepairable));
  sample::InfectKnobs k;
  k.fileSize = 65000;
  ASSERT_TRUE(sample::BuildInfected(clean, k, small));
  for (const Bytes* b : {&unrepairable, &small}) {
    const std::string path = Put("refused-" + std::to_string(b->size()) + ".exe", *b);
    const long handles = HandleCount();
    EXPECT_FALSE(RepairInfectedFile(path.c_str()));
    EXPECT_EQ(HandleCount(), handles);
    EXPECT_TRUE(NothingHolds(path));
    EXPECT_TRUE(Read(path) == *b);
  }
}

// A file past 4 GB whose low 32 bits of size and first bytes look like an infected program: no
// view of the whole file fits this process, so it is neither examined nor cut to a few kilobytes.
TEST_F(InfectionFilesTest, FilePastFourGigabytesIsLeftAlone) {
  sample::InfectKnobs k;
  k.fileSize = 80000;
  Bytes head;
  ASSERT_TRUE(sample::BuildInfected(sample::BuildCleanImage(2), k, head));
  const std::string path = Put("huge.exe", head);
  {
    // Grow it to 4 GB + 80,000 bytes; the system keeps the new part sparse.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LONG high = 1;
    const bool grown = SetFilePointer(h, 80000, &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER && SetEndOfFile(h);
    CloseHandle(h);
    if (!grown) GTEST_SKIP() << "this file system can't hold a file of 4 GB";
  }
  char name[260] = "stale";
  EXPECT_FALSE(IsFileInfected(path.c_str(), name));
  EXPECT_STREQ(name, "");
  EXPECT_FALSE(IsViralFile(path.c_str()));
  EXPECT_FALSE(RepairInfectedFile(path.c_str()));
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeHigh, 1u);
  EXPECT_EQ(data.nFileSizeLow, 80000u);
  EXPECT_TRUE(NothingHolds(path));
}

// An infected program of GIGABYTES, sparse: the clean program at the start, a hole, and the
// virus's three sections behind the hole (their raw pointers moved with them). The repair must
// cut it where the hole ends, leaving the program and the hole as they were.
struct SparseSample {
  Bytes clean;
  std::uint64_t cut = 0;  // where the added sections' data begins: the repaired file's length
};

bool MakeSparseInfected(const std::string& path, std::uint32_t megabytes, SparseSample& out) {
  out.clean = sample::BuildCleanImage(2);
  sample::InfectLayout layout;
  Bytes infected;
  if (!sample::BuildInfected(out.clean, {}, infected, &layout)) return false;
  const std::uint32_t at = static_cast<std::uint32_t>(megabytes) * 1024u * 1024u - 0x10000u;
  const std::uint32_t shift = at - layout.cut;
  // The three added headers' PointerToRawData move with their data.
  for (std::uint32_t i = 0; i < 3; ++i) {
    std::uint32_t raw = 0;
    const std::uint32_t field = layout.firstAddedHeader + 40 * i + 20;
    std::memcpy(&raw, &infected[field], 4);
    raw += shift;
    std::memcpy(&infected[field], &raw, 4);
  }
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  bool ok = WriteFile(h, infected.data(), layout.cut, &put, nullptr) && put == layout.cut;
  LONG high = 0;
  ok = ok && SetFilePointer(h, static_cast<LONG>(at), &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
  const DWORD tail = static_cast<DWORD>(infected.size() - layout.cut);
  ok = ok && WriteFile(h, infected.data() + layout.cut, tail, &put, nullptr) && put == tail;
  CloseHandle(h);
  out.cut = at;
  return ok;
}

std::uint64_t FileLength(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Reads COUNT bytes at OFFSET of PATH (the file pointer, as on either family).
Bytes ReadAt(const std::string& path, std::uint64_t offset, DWORD count) {
  Bytes b(count);
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  LONG high = static_cast<LONG>(offset >> 32);
  DWORD got = 0;
  const bool ok = SetFilePointer(h, static_cast<LONG>(offset), &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
                  ReadFile(h, b.data(), count, &got, nullptr) && got == count;
  CloseHandle(h);
  return ok ? b : Bytes{};
}

TEST_F(InfectionFilesTest, GigabyteProgramsAreExaminedAndRepairedWithoutAMapping) {
  // Sizes a whole-file view could not hold in this 32-bit process, and one past 2 GB, where a
  // signed 32-bit offset would turn negative.
  for (std::uint32_t megabytes : {1024u, 2048u, 3072u}) {
    SCOPED_TRACE(megabytes);
    const std::string path = folder_ + "big-" + std::to_string(megabytes) + ".exe";
    made_.push_back(path);
    SparseSample s;
    if (!MakeSparseInfected(path, megabytes, s)) GTEST_SKIP() << "this file system can't hold the sparse sample";
    const ImageVerdict before = ExamineFileAtPath(path.c_str());
    EXPECT_TRUE(before.bInfected) << MatchReasonName(before.reason);
    EXPECT_FALSE(before.bViral);
    const RepairResult r = RepairFileAtPath(path.c_str());
    EXPECT_EQ(r.reason, RepairReason::Repaired) << RepairReasonName(r.reason);
    EXPECT_EQ(r.nCut, s.cut);
    EXPECT_EQ(FileLength(path), s.cut);
    // The program is the original again, and what lay between it and the cut is untouched.
    EXPECT_TRUE(ReadAt(path, 0, static_cast<DWORD>(s.clean.size())) == s.clean);
    EXPECT_TRUE(ReadAt(path, s.cut - 4096, 4096) == Bytes(4096, 0));
    EXPECT_FALSE(ExamineFileAtPath(path.c_str()).bInfected);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
  }
}

TEST_F(InfectionFilesTest, HeldForReadingOnlyTheFileIsExaminedButNotChanged) {
  // Another program reads the file and shares reading only: the one examination still opens it
  // and gives both verdicts; the repair, which needs it alone, cannot, and says so; nothing changes.
  const Bytes clean = sample::BuildCleanImage(2);
  sample::InfectKnobs k;
  k.code = sample::ViralCode();
  Bytes infected;
  ASSERT_TRUE(sample::BuildInfected(clean, k, infected));
  const std::string path = Put("reading.exe", infected);
  HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const ImageVerdict v = ExamineFileAtPath(path.c_str());
  EXPECT_TRUE(v.bInfected);
  EXPECT_TRUE(v.bViral);
  EXPECT_EQ(RepairFileAtPath(path.c_str()).reason, RepairReason::OpenFailed);
  CloseHandle(reader);
  EXPECT_TRUE(Read(path) == infected);
}

TEST_F(InfectionFilesTest, CleanProgramInPlaceOfTheInfectedOneIsRefusedUnchanged) {
  // A clean program of six sections copied over an infected one after its test: the repair reads
  // it again on its own handle and refuses; before, it lost three sections.
  const Bytes clean = sample::BuildCleanImage(6, 80000);
  const std::string path = Put("swapped.exe", clean);
  const RepairResult r = RepairFileAtPath(path.c_str());
  EXPECT_EQ(r.reason, RepairReason::NotInfected) << RepairReasonName(r.reason);
  EXPECT_TRUE(Read(path) == clean);
  EXPECT_TRUE(NothingHolds(path));
}

TEST_F(InfectionFilesTest, CutPastTheEndRewritesTheHeaderAndKeepsTheLength) {
  const Bytes clean = sample::BuildCleanImage(2);
  sample::InfectLayout layout;
  Bytes infected;
  ASSERT_TRUE(sample::BuildInfected(clean, {}, infected, &layout));
  const std::uint32_t past = static_cast<std::uint32_t>(infected.size()) + 0x1000;
  std::memcpy(&infected[layout.firstAddedHeader + 20], &past, 4);
  const std::string path = Put("pastend.exe", infected);
  const RepairResult r = RepairFileAtPath(path.c_str());
  EXPECT_EQ(r.reason, RepairReason::RepairedCutPastEnd) << RepairReasonName(r.reason);
  EXPECT_EQ(FileLength(path), infected.size());
  EXPECT_FALSE(IsFileInfected(path.c_str(), std::array<char, 260>{}.data()));
  EXPECT_TRUE(ReadAt(path, 0, static_cast<DWORD>(clean.size())) == clean);
}

// The prefix's own system programs and libraries: none is flagged, none is changed.
TEST_F(InfectionFilesTest, SystemFilesAreNeitherFlaggedNorChanged) {
  char system[MAX_PATH];
  ASSERT_NE(GetSystemDirectoryA(system, MAX_PATH), 0u);
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA((std::string(system) + "\\*").c_str(), &fd);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  int examined = 0;
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string path = std::string(system) + "\\" + fd.cFileName;
    Bytes before;
    if (!sample::ReadFileBytes(path, before)) continue;
    char name[260];
    EXPECT_FALSE(IsFileInfected(path.c_str(), name)) << path;
    EXPECT_FALSE(IsViralFile(path.c_str())) << path;
    Bytes after;
    ASSERT_TRUE(sample::ReadFileBytes(path, after));
    EXPECT_TRUE(before == after) << path;
    ++examined;
  } while (FindNextFileA(find, &fd));
  FindClose(find);
  EXPECT_GT(examined, 100);
}

}  // namespace

// The walk against the real file functions: forced deletion, attributes left alone on clean
// files, the excluded prefix on real paths and short names, Cancel, one message pumped per entry,
// and what it says of what it could not examine (files held, folders gone, short names that open
// another entry, a volume reached twice).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "SampleBuilder.h"
#include "run/Log.h"
#include "run/RunState.h"
#include "scan/ForceDelete.h"
#include "scan/Scan_win32.h"
#include "ui/RemovalToolDlg_win32.h"

namespace {

// Runs ForceDeleteFile and the dialog's ScanFolder on folders planted under the temporary
// directory, then checks the files left on disk and the global counters. The walk tests share a
// fixture that allocates the message buffers, clears the cancel flag and counters, and plants a
// small tree before each test. Each test then creates a dialog object, makes it silent and calls
// ScanFolder directly. Most planted files are filler bytes; the last test uses built sample
// programs, so that the walk has something to repair or delete.
std::string TempFolder(const char* leaf) {
  char temp[MAX_PATH] = {};
  GetTempPathA(sizeof temp, temp);
  // The process id keeps test processes that run at the same time out of each other's folders.
  std::string folder = std::string(temp) + "cleavix_scan_" + leaf + "_" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

void WriteFileOfSize(const std::string& path, DWORD size, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  std::vector<char> bytes(size, 'x');
  DWORD written = 0;
  if (size) WriteFile(h, bytes.data(), size, &written, nullptr);
  CloseHandle(h);
  SetFileAttributesA(path.c_str(), attributes);
}

// Works depth first, because RemoveDirectoryA removes only an empty folder.
void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((folder + "\\*.*").c_str(), &d);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = d.cFileName;
      // Following "." would recurse into the same folder again, and ".." would climb out and
      // delete the files beside the test folder.
      if (name == "." || name == "..") continue;
      std::string p = folder + "\\" + name;
      if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(p);
      } else {
        SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(p.c_str());
      }
    } while (FindNextFileA(h, &d));
    // An open search handle can keep the folder in use, so it is closed before the folder is
    // removed.
    FindClose(h);
  }
  RemoveDirectoryA(folder.c_str());
}

// The last access time is left out, since merely reading a file may change it.
struct FileState {
  DWORD attributes = 0;
  FILETIME written{};
  bool operator==(const FileState& o) const {
    return attributes == o.attributes && CompareFileTime(&written, &o.written) == 0;
  }
};

// The value the system gives the next handle it opens. It hands out the lowest free slot, so a
// handle left open by the code under test shows as a different value afterwards.
std::uintptr_t NextHandleValue() {
  HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Closing frees the slot again for the code under test; from here on only the number matters.
  CloseHandle(h);
  return reinterpret_cast<std::uintptr_t>(h);
}

FileState StateOf(const std::string& path) {
  // Stays all zero if the file is missing, so a file that vanished during the walk differs from
  // its earlier state.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data);
  return {data.dwFileAttributes, data.ftLastWriteTime};
}

TEST(ForceDeleteFileTest, DeletesWhateverTheAttributes) {
  std::string folder = TempFolder("force");
  for (DWORD attributes : {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_READONLY,
                           FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}) {
    // Each round reuses this path, which works because the round before has deleted the file.
    std::string path = folder + "\\victim.exe";
    WriteFileOfSize(path, 100, attributes);
    EXPECT_TRUE(ForceDeleteFile(path.c_str())) << attributes;
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << attributes;
  }
  EXPECT_FALSE(ForceDeleteFile((folder + "\\missing.exe").c_str()));
  RemoveTree(folder);
}

TEST(ForceDeleteFileTest, HeldOpenFileStaysAndKeepsNormalAttributes) {
  std::string folder = TempFolder("held");
  std::string path = folder + "\\held.exe";
  WriteFileOfSize(path, 100, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  // Without FILE_SHARE_DELETE in this handle the deletion fails, while changing the attributes is
  // still possible because that needs no shared data access.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ForceDeleteFile(path.c_str()));
  CloseHandle(h);
  // The attribute change is not undone.
  EXPECT_EQ(GetFileAttributesA(path.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u);
  RemoveTree(folder);
}

class ScanFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AllocateMessageBuffers());
    g_bCancelled = 0;
    g_counters = RunCounters{};
    root = TempFolder("walk");
    CreateDirectoryA((root + "\\Temp").c_str(), nullptr);
    // Begins with the name of the Temp folder beside it, which the excluded prefix test relies on.
    CreateDirectoryA((root + "\\Temporary").c_str(), nullptr);
    CreateDirectoryA((root + "\\Hidden").c_str(), nullptr);
    // The walk has to enter hidden system folders too: h.bin inside is part of the expected
    // counts.
    SetFileAttributesA((root + "\\Hidden").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    files = {
        {root + "\\small.txt", 10, FILE_ATTRIBUTE_ARCHIVE},
        {root + "\\large.bin", 70000, FILE_ATTRIBUTE_READONLY},
        {root + "\\Temp\\t.bin", 70000, FILE_ATTRIBUTE_HIDDEN},
        {root + "\\Temporary\\y.txt", 0, FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY},
        {root + "\\Hidden\\h.bin", 65001, FILE_ATTRIBUTE_NORMAL},
    };
    for (const auto& f : files) WriteFileOfSize(f.path, f.size, f.attributes);
  }
  void TearDown() override {
    RemoveTree(root);
    g_bCancelled = 0;
    ReleaseMessageBuffers();
  }
  struct Planted {
    std::string path;
    DWORD size, attributes;
  };
  std::string root;
  std::vector<Planted> files;
};

TEST_F(ScanFolderTest, CleanFilesAreCountedAndLeftAsTheyWere) {
  std::vector<FileState> before;
  for (const auto& f : files) before.push_back(StateOf(f.path));
  CRemovalToolDlg dialog;
  dialog.m_options.bSilent = 1;
  // Taken after the dialog is built, so that handles its constructor may open do not count as
  // leaks of the walk.
  const std::uintptr_t handles = NextHandleValue();
  dialog.ScanFolder(root.c_str());
  EXPECT_EQ(NextHandleValue(), handles) << "a listing, folder or file handle was left open";
  // Five files; the three subfolders are walked but not counted.
  EXPECT_EQ(g_counters.nScanned, files.size());
  EXPECT_EQ(g_counters.nRepaired + g_counters.nDeleted + g_counters.nNotDeleted, 0u);
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(StateOf(files[i].path) == before[i]) << files[i].path;
}

TEST_F(ScanFolderTest, ExcludedPrefixIsCaseBlindAndCoversNamesThatBeginWithIt) {
  CRemovalToolDlg dialog;
  dialog.m_options.bSilent = 1;
  dialog.m_options.bExclude = 1;
  std::string excluded = root + "\\TEMP";
  // The prefix is now all lower case while the folders on disk are not, so it matches only if the
  // walk ignores case.
  CharLowerA(excluded.data());
  dialog.m_options.strExclude = excluded.c_str();
  dialog.ScanFolder(root.c_str());
  // The prefix has no closing backslash, so "...\temp" also covers "...\Temporary": five files
  // less t.bin and y.txt.
  EXPECT_EQ(g_counters.nScanned, 3u);  // small, large and Hidden\h.bin
}

TEST_F(ScanFolderTest, CancelledWalkScansNothing) {
  g_bCancelled = 1;
  CRemovalToolDlg dialog;
  dialog.m_options.bSilent = 1;
  dialog.ScanFolder(root.c_str());
  EXPECT_EQ(g_counters.nScanned, 0u);
}

TEST_F(ScanFolderTest, OneMessageIsTakenPerEntryAndAQuitIsNotDispatched) {
  std::string flat = TempFolder("flat");
  for (int i = 0; i < 3; ++i) WriteFileOfSize(flat + "\\f" + std::to_string(i) + ".txt", 5);
  MSG msg;
  // Empties the queue, since a message left from before would be taken in place of a counted one.
  // The call also makes sure that this thread has a message queue, without which
  // PostThreadMessageA fails.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  // Five entries: ".", ".." and three files; ten messages waiting leave five.
  for (int i = 0; i < 10; ++i) PostThreadMessageA(GetCurrentThreadId(), WM_APP + 1, i, 0);
  CRemovalToolDlg dialog;
  dialog.m_options.bSilent = 1;
  dialog.ScanFolder(flat.c_str());
  int left = 0;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_APP + 1) ++left;
  }
  EXPECT_EQ(left, 5);
  // A quit message reaching the pump is taken and not acted on: the walk goes on to its end.
  PostQuitMessage(0);
  // Without the reset the three files of the first walk would count again and give 6.
  g_counters = RunCounters{};
  dialog.ScanFolder(flat.c_str());
  EXPECT_EQ(g_counters.nScanned, 3u);
  // A quit left in the queue would end the next message loop of this thread.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  RemoveTree(flat);
}

std::string g_walkLog;
// The log writer is a plain function pointer that carries no context, so the lines are gathered in
// a global.
void CaptureWalkLine(const char* line, std::size_t length) { g_walkLog.append(line, length); }

TEST_F(ScanFolderTest, ProgramsOthersHoldOpenAreLeftForSafeModeNeverDeleted) {
  // One infected program held by a reader that shares reading and deleting (an indexer, a
  // backup agent): the walk examines it, can't get it alone for the repair, and leaves it, where
  // it once deleted it as "a file the tool cannot repair". A second one, unrepairable, is deleted.
  std::string folder = TempFolder("held_walk");
  const sample::Bytes clean = sample::BuildCleanImage(2);
  sample::Bytes infected, unrepairable;
  ASSERT_TRUE(sample::BuildInfected(clean, {}, infected));
  ASSERT_TRUE(sample::BuildUnrepairable(clean, {}, unrepairable));
  const std::string held = folder + "\\held.exe", broken = folder + "\\broken.exe";
  ASSERT_TRUE(sample::WriteFileBytes(held, infected));
  ASSERT_TRUE(sample::WriteFileBytes(broken, unrepairable));
  // The missing FILE_SHARE_WRITE keeps the tool from opening the file for writing, while
  // FILE_SHARE_DELETE would let a deletion through. So if the file survives, the walk chose to
  // leave it.
  HANDLE reader = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  g_walkLog.clear();
  g_pfnLogWriter = &CaptureWalkLine;
  g_bLogEnabled = 1;
  CRemovalToolDlg dialog;
  dialog.m_options.bSilent = 1;
  dialog.ScanFolder(folder.c_str());
  // Unhooked before the checks, so that a failing ASSERT cannot leave later tests writing to
  // g_walkLog.
  g_pfnLogWriter = nullptr;
  CloseHandle(reader);
  sample::Bytes after;
  // Compares every byte, since a repair begun and given up halfway would also leave a file here.
  EXPECT_TRUE(sample::ReadFileBytes(held, after) && after == infected);
  EXPECT_EQ(GetFileAttributesA(broken.c_str()), INVALID_FILE_ATTRIBUTES);
  // The held program counts as not deleted and the unrepairable one as deleted, one each; the two
  // log lines below must tell them apart in the same way.
  EXPECT_EQ(g_counters.nNotDeleted, 1u);
  EXPECT_EQ(g_counters.nDeleted, 1u);
  EXPECT_NE(g_walkLog.find("The file \"" + held + "\" is infected with Quillmoth. The tool could neither repair nor "
                           "delete this file."),
            std::string::npos)
      << g_walkLog;
  EXPECT_NE(g_walkLog.find("The file \"" + broken + "\" is infected with Quillmoth. The file is deleted since the "
                           "tool cannot repair this file."),
            std::string::npos)
      << g_walkLog;
  RemoveTree(folder);
}

// The lines the walk logs that say an entry was not reached.
std::vector<std::string> UnreachedLines() {
  std::vector<std::string> out;
  const std::string head = "The tool could not reach \"";
  for (std::size_t at = g_walkLog.find(head); at != std::string::npos; at = g_walkLog.find(head, at + 1))
    out.push_back(g_walkLog.substr(at + head.size(), g_walkLog.find('"', at + head.size()) - at - head.size()));
  return out;
}

struct MoveOnFirstFile {
  std::string inside, from, to;
  bool moved = false;
};

// Renames a folder away as the walk shows the first file of INSIDE, as a user or a program might,
// or as a drive goes away: the folder above the walk's root, so that no handle of the walk is on
// it.
void MoveFolderOnStatus(void* context, const char* path) {
  auto& move = *static_cast<MoveOnFirstFile*>(context);
  if (move.moved || std::string(path).rfind(move.inside + "\\", 0) != 0) return;
  move.moved = MoveFileA(move.from.c_str(), move.to.c_str()) != 0;
}

void LogWalkOf(const std::string& root, ScanSettings settings = {}) {
  g_walkLog.clear();
  g_pfnLogWriter = &CaptureWalkLine;
  g_bLogEnabled = 1;
  ScanFolder(settings, root.c_str());
  g_pfnLogWriter = nullptr;
}

TEST_F(ScanFolderTest, FilesThatCannotBeOpenedAreSaidNotScannedAndAGoneFolderOnce) {
  // A file another program holds with no sharing at all: neither infected nor viral, but not
  // scanned either, and the log says so.
  std::string folder = TempFolder("unopened");
  const std::string held = folder + "\\held.bin", free = folder + "\\free.bin";
  WriteFileOfSize(held, 70000);
  WriteFileOfSize(free, 70000);
  HANDLE holder = CreateFileA(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  LogWalkOf(folder);
  CloseHandle(holder);
  EXPECT_EQ(UnreachedLines(), std::vector<std::string>{held}) << g_walkLog;
  EXPECT_EQ(g_counters.nUnreached, 1u);
  EXPECT_EQ(g_counters.nScanned, 2u);  // counted as scanned, found neither infected nor viral
  EXPECT_EQ(g_counters.nRepaired + g_counters.nDeleted + g_counters.nNotDeleted, 0u);

  // A folder that goes away while its files are walked (renamed, its drive taken away): one line
  // for it, not one per file it held.
  g_counters = RunCounters{};
  const std::string outer = folder + "\\Outer", root = outer + "\\Drive", moving = root + "\\Moving";
  CreateDirectoryA(outer.c_str(), nullptr);
  CreateDirectoryA(root.c_str(), nullptr);
  CreateDirectoryA(moving.c_str(), nullptr);
  for (int i = 0; i < 4; ++i) WriteFileOfSize(moving + "\\f" + std::to_string(i) + ".bin", 70000);
  MoveOnFirstFile move{moving, outer, folder + "\\Away"};
  ScanSettings settings;
  settings.walk.pfnShowStatus = &MoveFolderOnStatus;
  settings.walk.pStatusContext = &move;
  LogWalkOf(root, settings);
  ASSERT_TRUE(move.moved);
  EXPECT_EQ(UnreachedLines(), std::vector<std::string>{moving}) << g_walkLog;
  EXPECT_EQ(g_counters.nUnreached, 1u);
  EXPECT_EQ(g_counters.nScanned, 1u);  // the file shown as the folder went; the rest never listed
  RemoveTree(folder);
}

TEST_F(ScanFolderTest, AVolumeReachedASecondTimeIsSaidNotWalkedAgain) {
  // The run's second way to one volume (another letter for it, or a folder it is mounted in
  // first): not walked again, and the log says so.
  Win32WalkRun run;
  Win32WalkSettings settings;
  settings.pRun = &run;
  CWin32WalkHost host(settings);
  g_walkLog.clear();
  g_pfnLogWriter = &CaptureWalkLine;
  g_bLogEnabled = 1;
  EXPECT_NE(host.OpenRoot("C:"), nullptr);
  EXPECT_EQ(g_walkLog, "");
  EXPECT_EQ(host.OpenRoot("C:"), nullptr);
  g_pfnLogWriter = nullptr;
  EXPECT_EQ(g_walkLog, "The drive \"C:\\\" is a volume the tool has already scanned, so it was not scanned again.\r\n\r\n");
  EXPECT_EQ(g_counters.nUnreached, 0u);
}

// The short name the system gives NAME in FOLDER, learnt from a first copy made by MAKE and
// removed by UNMAKE again; empty when there is none.
template <typename Make, typename Unmake>
std::string ShortNameOf(const std::string& folder, const std::string& name, Make make, Unmake unmake) {
  make();
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((folder + "\\" + name.substr(0, 12) + "*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return {};
  FindClose(find);
  unmake(folder + "\\" + found.cAlternateFileName);
  return found.cAlternateFileName;
}

// Makes the folder PATH, of any length (the narrow call takes at most 248 characters).
bool MakeLongFolder(const std::string& path) {
  std::wstring wide = L"\\\\?\\";
  for (char c : path) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return CreateDirectoryW(wide.c_str(), nullptr) != 0;
}

TEST_F(ScanFolderTest, AnEntryReachedByItsShortNameMustBeTheOneListed) {
  // Paths past 259 characters are opened through short names. Another entry whose own name is
  // that short name opens in its place: the infected file, and the folder that holds another,
  // must not pass as examined and clean. (The entry of that name is made first: made
  // afterwards, its name would open the long-named entry itself.)
  std::string folder = TempFolder("shortname");
  ASSERT_LT(folder.size(), 200u);
  const std::string deep = folder + "\\" + std::string(235 - folder.size(), 'd');
  ASSERT_TRUE(CreateDirectoryA(deep.c_str(), nullptr));
  const std::string longFile = "an_infected_program_with_a_long_name.exe", longFolder = "a_folder_with_a_long_name_past_the_limit";
  const sample::Bytes clean = sample::BuildCleanImage(2);
  sample::Bytes infected;
  ASSERT_TRUE(sample::BuildInfected(clean, {}, infected));
  const std::string fileShort = ShortNameOf(
      deep, longFile, [&] { sample::WriteFileBytes(deep + "\\" + longFile, infected); },
      [](const std::string& p) { DeleteFileA(p.c_str()); });
  const std::string folderShort = ShortNameOf(
      deep, longFolder, [&] { MakeLongFolder(deep + "\\" + longFolder); },
      [](const std::string& p) { RemoveDirectoryA(p.c_str()); });
  ASSERT_FALSE(fileShort.empty());
  ASSERT_FALSE(folderShort.empty());
  WriteFileOfSize(deep + "\\" + fileShort, 80000);  // clean, of another size
  ASSERT_TRUE(CreateDirectoryA((deep + "\\" + folderShort).c_str(), nullptr));
  WriteFileOfSize(deep + "\\" + folderShort + "\\small.txt", 10);
  Sleep(20);  // the long-named entries are written later than their twins
  ASSERT_TRUE(sample::WriteFileBytes(deep + "\\" + longFile, infected));
  ASSERT_TRUE(MakeLongFolder(deep + "\\" + longFolder));
  ASSERT_TRUE(sample::WriteFileBytes(deep + "\\" + longFolder + "\\inf.exe", infected));

  LogWalkOf(folder);
  std::vector<std::string> tails;
  for (const std::string& line : UnreachedLines()) tails.push_back(line.substr(line.rfind('\\') + 1));
  std::sort(tails.begin(), tails.end());
  std::vector<std::string> expected = {fileShort, folderShort};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tails, expected) << g_walkLog;
  EXPECT_EQ(g_counters.nUnreached, 2u);
  // The long-named file, and the twins by their own names, each once.
  EXPECT_EQ(g_counters.nScanned, 3u);
  EXPECT_EQ(g_counters.nRepaired + g_counters.nDeleted + g_counters.nNotDeleted, 0u);
  sample::Bytes after;
  EXPECT_TRUE(sample::ReadFileBytes(deep + "\\" + longFile, after) && after == infected);
  // Past MAX_PATH by their long names: the twins go first, then the long-named entries by their
  // short names.
  DeleteFileA((deep + "\\" + fileShort).c_str());
  DeleteFileA((deep + "\\" + fileShort).c_str());
  RemoveTree(deep + "\\" + folderShort);
  DeleteFileA((deep + "\\" + folderShort + "\\inf.exe").c_str());
  RemoveDirectoryA((deep + "\\" + folderShort).c_str());
  RemoveTree(folder);
}

TEST_F(ScanFolderTest, TheExclusionMatchesListedNamesAndShortFormsOnlyAsWritten) {
  // A folder past 259 characters is walked by its short path, yet excluded by its own; a short
  // name ("MY DOCUMENTS" has one) counts only where the excluded path spells one.
  std::string folder = TempFolder("exclusion");
  ASSERT_LT(folder.size(), 200u);
  const std::string deep = folder + "\\" + std::string(235 - folder.size(), 'd');
  const std::string beyond = deep + "\\an_excluded_folder_with_a_long_name";
  ASSERT_TRUE(CreateDirectoryA(deep.c_str(), nullptr));
  ASSERT_TRUE(MakeLongFolder(beyond));
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((deep + "\\an_excluded*").c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  const std::string beyondShort = deep + "\\" + found.cAlternateFileName;  // past 248 by its own name
  WriteFileOfSize(beyondShort + "\\far.txt", 10);
  const std::string docs = folder + "\\My Documents";
  ASSERT_TRUE(CreateDirectoryA(docs.c_str(), nullptr));
  WriteFileOfSize(docs + "\\mine.txt", 10);
  find = FindFirstFileA(docs.c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  const std::string docsShort = found.cAlternateFileName;
  ASSERT_GT(docsShort.size(), 4u);
  ASSERT_NE(docsShort.find('~'), std::string::npos);
  struct Row {
    std::string excluded;
    std::uint32_t scanned;
  };
  const Row rows[] = {
      {beyond, 1},                                          // far.txt is not scanned
      {folder + "\\" + docsShort.substr(0, 4), 2},        // "MYDO" is no prefix of "My Documents"
      {folder + "\\" + docsShort, 1},                     // the short name, written out
      {folder + "\\my doc", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.excluded);
    g_counters = RunCounters{};
    ScanSettings settings;
    settings.bExclude = true;
    settings.pszExclude = r.excluded.c_str();
    ScanFolder(settings, folder.c_str());
    EXPECT_EQ(g_counters.nScanned, r.scanned);
  }
  RemoveTree(beyondShort);
  RemoveTree(folder);
}

}  // namespace

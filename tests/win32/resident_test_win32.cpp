// The resident scanner control and the device channel against the real system and the stand-in
// scanner (tests/support/resident): the control library copied into a product folder, and the
// driver of the device KVXAP installed and started in this prefix as a kernel service. Both
// stand-ins journal what reaches them (C:\kvxap32.journal, C:\kvxap.journal).
// sandbox-versions: win98
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "resident/DeviceChannel_win32.h"
#include "resident/ScannerControl.h"
#include "resident/Scanner_win32.h"
#include "run/Names.h"

namespace {

constexpr char kLibraryJournal[] = "C:\\kvxap32.journal";
constexpr char kDriverJournal[] = "C:\\kvxap.journal";
constexpr char kProduct[] = "C:\\Product";
constexpr char kDriverKey[] = "System\\CurrentControlSet\\Services\\KVXAP";

std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path);
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

std::string ReadText(const char* path) {
  std::string text;
  if (FILE* f = std::fopen(path, "rb")) {
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
  }
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::vector<std::string> Journal(const char* path) { return Lines(ReadText(path)); }

size_t CountOf(const std::vector<std::string>& lines, const std::string& word) {
  size_t n = 0;
  for (const std::string& line : lines) n += line == word;
  return n;
}

// Waits until the driver has heard of every close (each case closes all it opens, and the
// system tells the driver of a close without waiting for it), then empties both journals, so
// that no line of one case lands in the next.
// A control code the driver only journals ("code 2239115"). Sent on a handle of its own after a
// case, it marks the end of what the case caused: the driver takes requests in order, and the
// call returns only when the driver has answered it.
constexpr DWORD kBarrierCode = 0x222A8B;

// The driver's journal with every line the case caused, without the barrier's own lines.
std::vector<std::string> DriverJournal() {
  HANDLE h = CreateFileA(names::kScannerVxdPath, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Lines(ReadText(kDriverJournal));
  DWORD returned = 0;
  DeviceIoControl(h, kBarrierCode, nullptr, 0, nullptr, 0, &returned, nullptr);
  CloseHandle(h);
  std::vector<std::string> lines = Lines(ReadText(kDriverJournal));
  for (size_t i = lines.size(); i-- > 1;) {
    if (lines[i] == "code 2239115" && lines[i - 1] == "open") {
      lines.resize(i - 1);
      break;
    }
  }
  return lines;
}

void ClearJournals() {
  for (int i = 0; i < 40; ++i) {
    const std::vector<std::string> lines = Lines(ReadText(kDriverJournal));
    if (CountOf(lines, "open") == CountOf(lines, "close")) break;
    Sleep(50);
  }
  DeleteFileA(kLibraryJournal);
  DeleteFileA(kDriverJournal);
}

// --- the product's registry value -----------------------------------------------------------

void RemoveProductKey() {
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, names::kScannerKey);
}

// Sets the install folder value NAME to the CB bytes at DATA (no terminating zero unless counted).
void SetProductValue(const char* name, DWORD type, const void* data, DWORD cb) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, names::kScannerKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), cb), ERROR_SUCCESS);
  RegCloseKey(key);
}

void SetProductFolder(const char* name, const std::string& folder, DWORD type = REG_SZ) {
  SetProductValue(name, type, folder.c_str(), static_cast<DWORD>(folder.size() + 1));
}

// Puts one of the stand-in libraries into FOLDER as KVXAP32.DLL.
void PlaceLibrary(const std::string& folder, const char* standin = "standin_kvxap32.dll") {
  CreateDirectoryA(folder.c_str(), nullptr);
  ASSERT_TRUE(CopyFileA((ProgramFolder() + standin).c_str(), (folder + "\\KVXAP32.DLL").c_str(), FALSE))
      << standin << " " << GetLastError();
}

void RemoveLibrary(const std::string& folder) {
  DeleteFileA((folder + "\\KVXAP32.DLL").c_str());
  RemoveDirectoryA(folder.c_str());
}

// --- the stand-in driver --------------------------------------------------------------------

// Installs and starts the driver once per process; true when its device is there.
bool EnsureDriver() {
  static int state = -1;
  if (state >= 0) return state == 1;
  state = 0;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return false;
  const std::string binary = ProgramFolder() + "kvxapdrv.dll";
  SC_HANDLE service = CreateServiceA(manager, "KVXAP", "KVXAP", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, binary.c_str(), nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
  if (service == nullptr && GetLastError() == ERROR_SERVICE_EXISTS)
    service = OpenServiceA(manager, "KVXAP", SERVICE_ALL_ACCESS);
  if (service != nullptr) {
    if (StartServiceA(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING) state = 1;
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return state == 1;
}

// How the driver answers a well-formed record: the status word and how many bytes of it.
void SetDriverReply(DWORD status, DWORD size = 4) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriverKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  RegSetValueExA(key, "Reply", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&status), 4);
  RegSetValueExA(key, "ReplySize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size), 4);
  RegCloseKey(key);
}

const std::string kNoBuffers = " in=00000000/0 out=00000000/0 count=00000000";

// What one pause or resume over the channel leaves in the driver's journal: the channel's own
// handle, the request's fresh handle with the call on it, and both closed again.
std::vector<std::string> ChannelRoad(const char* function) {
  return {"open", "open", std::string("call fn=") + function + kNoBuffers,
          "close", "close"};
}

// Every case starts with no product installed and empty journals, and leaves no library loaded.
class ResidentScanner : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveProductKey();
    ClearJournals();
  }
  void TearDown() override {
    UnloadScannerControl();
    RemoveProductKey();
    RemoveLibrary(kProduct);
    ClearJournals();
  }
};

// --- NT family ------------------------------------------------------------------------------

TEST_F(ResidentScanner, KnowsTheFamily) { EXPECT_EQ(IsWindowsNT(), 1); }

TEST_F(ResidentScanner, WithoutProductNothingIsLoadedOrSent) {
  // No key, no driver installed yet in a fresh process: nothing to reach, and no journal made.
  EXPECT_EQ(LoadScannerControl(), 1);
  EXPECT_EQ(g_hScannerLib.Get(), nullptr);
  EXPECT_EQ(g_bScannerLibReady, 0u);
  EXPECT_EQ(PauseResidentScanner(), 1);
  EXPECT_EQ(ResumeResidentScanner(), 1);
  EXPECT_EQ(UnloadScannerControl(), 1);
  EXPECT_TRUE(Journal(kLibraryJournal).empty());
}

TEST_F(ResidentScanner, LibraryRoadCallsTheExportsOnly) {
  ASSERT_TRUE(EnsureDriver());
  ClearJournals();
  PlaceLibrary(kProduct);
  // With and without the trailing backslash the same file is loaded.
  for (const std::string& folder : {std::string(kProduct), std::string(kProduct) + "\\"}) {
    SetProductFolder(names::kScannerValueNT, folder);
    LoadScannerControl();
    ASSERT_NE(g_hScannerLib.Get(), nullptr) << folder;
    EXPECT_EQ(g_bScannerLibReady, 1u);
    PauseResidentScanner();
    ResumeResidentScanner();
    UnloadScannerControl();
    EXPECT_EQ(g_hScannerLib.Get(), nullptr);
    EXPECT_EQ(g_pfnPauseScanner, nullptr);
    EXPECT_EQ(g_pfnResumeScanner, nullptr);
    EXPECT_EQ(g_bScannerLibReady, 0u);
    const std::string path = "C:\\Product\\KVXAP32.DLL";
    const std::vector<std::string> expected = {"load " + path, "pause " + path, "resume " + path,
                                               "unload " + path};
    EXPECT_EQ(Journal(kLibraryJournal), expected) << folder;
    // The driver is there, and hears nothing.
    EXPECT_TRUE(DriverJournal().empty()) << folder;
    ClearJournals();
  }
}

TEST_F(ResidentScanner, ValueWithoutItsZeroStillNamesTheFolder) {
  PlaceLibrary(kProduct);
  SetProductValue(names::kScannerValueNT, REG_SZ, kProduct, static_cast<DWORD>(std::strlen(kProduct)));
  LoadScannerControl();
  EXPECT_EQ(g_bScannerLibReady, 1u);
  UnloadScannerControl();
  EXPECT_EQ(Journal(kLibraryJournal), (std::vector<std::string>{"load C:\\Product\\KVXAP32.DLL",
                                                                 "unload C:\\Product\\KVXAP32.DLL"}));
}

TEST_F(ResidentScanner, UnusableValuesMeanNoLibrary) {
  ASSERT_TRUE(EnsureDriver());
  SetDriverReply(CHANNEL_STATUS_OK);
  PlaceLibrary(kProduct);
  // A library beside this program: an empty folder value must not make it the scanner's.
  PlaceLibrary(ProgramFolder().substr(0, ProgramFolder().size() - 1));
  struct Case {
    const char* what;
    const char* name;
    DWORD type;
    std::string data;
  };
  const Case cases[] = {
      {"expandable string", names::kScannerValueNT, REG_EXPAND_SZ, std::string(kProduct) + '\0'},
      {"binary", names::kScannerValueNT, REG_BINARY, std::string(kProduct) + '\0'},
      {"empty", names::kScannerValueNT, REG_SZ, std::string(1, '\0')},
      {"longer than the buffer", names::kScannerValueNT, REG_SZ, "C:\\" + std::string(300, 'a') + '\0'},
      {"fits the buffer, the library name does not", names::kScannerValueNT, REG_SZ,
       "C:\\" + std::string(250, 'a') + '\0'},
      {"the 9x family's value", names::kScannerValue9x, REG_SZ, std::string(kProduct) + '\0'},
  };
  for (const Case& c : cases) {
    RemoveProductKey();
    ClearJournals();
    SetProductValue(c.name, c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
    LoadScannerControl();
    EXPECT_EQ(g_hScannerLib.Get(), nullptr) << c.what;
    EXPECT_EQ(g_bScannerLibReady, 0u) << c.what;
    // The pause then goes to the driver.
    PauseResidentScanner();
    EXPECT_EQ(DriverJournal(), ChannelRoad("00222AF3")) << c.what;
    UnloadScannerControl();
    EXPECT_TRUE(Journal(kLibraryJournal).empty()) << c.what;
  }
  DeleteFileA((ProgramFolder() + "KVXAP32.DLL").c_str());
}

TEST_F(ResidentScanner, OneExportLibraryIsFreedAndTheDriverTakesOver) {
  ASSERT_TRUE(EnsureDriver());
  SetDriverReply(CHANNEL_STATUS_OK);
  ClearJournals();
  PlaceLibrary(kProduct, "standin_kvxap32_one.dll");
  SetProductFolder(names::kScannerValueNT, kProduct);
  LoadScannerControl();
  EXPECT_EQ(g_hScannerLib.Get(), nullptr);
  EXPECT_EQ(g_pfnPauseScanner, nullptr);
  EXPECT_EQ(g_pfnResumeScanner, nullptr);
  EXPECT_EQ(g_bScannerLibReady, 0u);
  EXPECT_EQ(Journal(kLibraryJournal), (std::vector<std::string>{"load C:\\Product\\KVXAP32.DLL",
                                                                 "unload C:\\Product\\KVXAP32.DLL"}));
  PauseResidentScanner();
  ResumeResidentScanner();
  std::vector<std::string> expected = ChannelRoad("00222AF3");
  for (const std::string& line : ChannelRoad("00222AF7")) expected.push_back(line);
  EXPECT_EQ(DriverJournal(), expected);
}

TEST_F(ResidentScanner, DriverRefusalIsIgnored) {
  ASSERT_TRUE(EnsureDriver());
  SetDriverReply(5);
  EXPECT_EQ(PauseResidentScanner(), 1);
  EXPECT_EQ(ResumeResidentScanner(), 1);
  SetDriverReply(CHANNEL_STATUS_OK);
  std::vector<std::string> expected = ChannelRoad("00222AF3");
  for (const std::string& line : ChannelRoad("00222AF7")) expected.push_back(line);
  EXPECT_EQ(DriverJournal(), expected);
}

// --- the channel ----------------------------------------------------------------------------

TEST(ResidentChannel, RefusesNamesWithSeparatorsAndOpensNothing) {
  ClearJournals();
  for (const char* name : {"KV\\XAP", "KVXAP/", "\\\\.\\KVXAP", static_cast<const char*>(nullptr)}) {
    CDeviceChannel channel;
    SetLastError(0);
    EXPECT_FALSE(channel.Open(name)) << (name ? name : "null");
    EXPECT_EQ(GetLastError(), CHANNEL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(channel.DevicePath(), nullptr);
    // Nothing was built, so a request still finds the channel unopened.
    EXPECT_FALSE(channel.Request(IOCTL_CHANNEL_CALL, 1, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(GetLastError(), CHANNEL_ERR_NOT_OPEN);
  }
  EXPECT_TRUE(DriverJournal().empty());
}

TEST(ResidentChannel, MissingDeviceFailsOpenAndRequest) {
  CDeviceChannel channel;
  SetLastError(0);
  EXPECT_FALSE(channel.Open("NOSUCHDEVICE"));
  const DWORD openError = GetLastError();
  EXPECT_NE(openError, 0u);
  EXPECT_STREQ(channel.DevicePath(), "\\\\.\\NOSUCHDEVICE");
  // The request's own open fails the same way.
  SetLastError(0);
  EXPECT_FALSE(channel.Request(IOCTL_CHANNEL_CALL, 1, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), openError);
}

TEST(ResidentChannel, ChecksArgumentsBeforeAnythingElse) {
  ASSERT_TRUE(EnsureDriver());
  ClearJournals();
  char in[8] = {};
  DWORD out = 0, count = 0;
  struct Case {
    const char* what;
    void* in;
    DWORD cbIn;
    void* out;
    DWORD cbOut;
    DWORD* count;
  };
  const Case cases[] = {
      {"input without size", in, 0, nullptr, 0, nullptr},
      {"output without size", nullptr, 0, &out, 0, &count},
      {"output without count", nullptr, 0, &out, 4, nullptr},
  };
  CDeviceChannel unopened;
  CDeviceChannel channel;
  ASSERT_TRUE(channel.Open(names::kScannerDevice));
  for (const Case& c : cases) {
    // Bad arguments are told apart from the missing Open, and reach no device.
    for (CDeviceChannel* ch : {&unopened, &channel}) {
      SetLastError(0);
      EXPECT_FALSE(ch->Request(IOCTL_CHANNEL_CALL, 1, c.in, c.cbIn, c.out, c.cbOut, c.count)) << c.what;
      EXPECT_EQ(GetLastError(), CHANNEL_ERR_INVALID_ARGUMENT) << c.what;
    }
  }
  SetLastError(0);
  EXPECT_FALSE(unopened.Request(IOCTL_CHANNEL_CALL, 1, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), CHANNEL_ERR_NOT_OPEN);
  // Only the channel's own handle reached the driver.
  EXPECT_EQ(DriverJournal(), (std::vector<std::string>{"open"}));
}

TEST(ResidentChannel, FramesTheBuffersForTheDriver) {
  ASSERT_TRUE(EnsureDriver());
  SetDriverReply(CHANNEL_STATUS_OK);
  ClearJournals();
  char in[8] = {};
  DWORD out[2] = {};
  DWORD count = 0;
  {
    CDeviceChannel channel;
    ASSERT_TRUE(channel.Open(names::kScannerDevice));
    EXPECT_TRUE(channel.Request(IOCTL_CHANNEL_CALL, 0x1234, in, sizeof(in), out, sizeof(out), &count));
    // Sizes without addresses are not sent.
    EXPECT_TRUE(channel.Request(IOCTL_CHANNEL_CALL, 0x5678, nullptr, 9, nullptr, 9, &count));
  }
  char expected[128];
  std::snprintf(expected, sizeof(expected), "call fn=00001234 in=%08X/8 out=%08X/8 count=%08X",
                static_cast<unsigned>(reinterpret_cast<UINT_PTR>(in)),
                static_cast<unsigned>(reinterpret_cast<UINT_PTR>(out)),
                static_cast<unsigned>(reinterpret_cast<UINT_PTR>(&count)));
  EXPECT_EQ(DriverJournal(),
            (std::vector<std::string>{"open", "open", expected, "close",
                                      "open", "call fn=00005678" + kNoBuffers, "close",
                                      "close"}));
}

TEST(ResidentChannel, ReadsTheDriversStatus) {
  ASSERT_TRUE(EnsureDriver());
  struct Case {
    const char* what;
    DWORD status, size;
    BOOL result;
    DWORD error;  // the last-error value afterwards
  };
  const Case cases[] = {
      {"ok keeps the caller's last error", CHANNEL_STATUS_OK, 4, TRUE, 1234},
      {"other status handed on", 5, 4, FALSE, 5},
      {"two bytes, even reading as ok", CHANNEL_STATUS_OK, 2, FALSE, CHANNEL_ERR_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    SetDriverReply(c.status, c.size);
    CDeviceChannel channel;
    ASSERT_TRUE(channel.Open(names::kScannerDevice)) << c.what;
    SetLastError(1234);
    EXPECT_EQ(channel.Request(IOCTL_CHANNEL_CALL, SCANNER_FN_PAUSE, nullptr, 0, nullptr, 0, nullptr), c.result)
        << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  SetDriverReply(CHANNEL_STATUS_OK);
  // A code the driver does not know is completed with no reply at all.
  CDeviceChannel channel;
  ASSERT_TRUE(channel.Open(names::kScannerDevice));
  EXPECT_FALSE(channel.Request(0x222A8B, 1, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), CHANNEL_ERR_UNSUPPORTED);
}

// --- 9x family ------------------------------------------------------------------------------

class ResidentScanner_V_win98 : public ResidentScanner {};

TEST_F(ResidentScanner_V_win98, KnowsTheFamily) { EXPECT_EQ(IsWindowsNT(), 0); }

TEST_F(ResidentScanner_V_win98, LibraryFromTheNinetyFiveValue) {
  ASSERT_TRUE(EnsureDriver());
  ClearJournals();
  PlaceLibrary(kProduct);
  SetProductFolder(names::kScannerValue9x, std::string(kProduct) + "\\");
  LoadScannerControl();
  ASSERT_EQ(g_bScannerLibReady, 1u);
  PauseResidentScanner();
  ResumeResidentScanner();
  UnloadScannerControl();
  const std::string path = "C:\\Product\\KVXAP32.DLL";
  EXPECT_EQ(Journal(kLibraryJournal),
            (std::vector<std::string>{"load " + path, "pause " + path, "resume " + path, "unload " + path}));
  EXPECT_TRUE(DriverJournal().empty());
}

TEST_F(ResidentScanner_V_win98, WithoutLibraryTheDeviceGetsItsCodes) {
  ASSERT_TRUE(EnsureDriver());
  ClearJournals();
  // The NT family's value does not count here.
  PlaceLibrary(kProduct);
  SetProductFolder(names::kScannerValueNT, kProduct);
  LoadScannerControl();
  EXPECT_EQ(g_hScannerLib.Get(), nullptr);
  PauseResidentScanner();
  ResumeResidentScanner();
  // Each code on a handle of its own, opened with no access rights.
  EXPECT_EQ(DriverJournal(), (std::vector<std::string>{"open", "code 15", "close",
                                                                    "open", "code 16", "close"}));
  EXPECT_TRUE(Journal(kLibraryJournal).empty());
}

TEST_F(ResidentScanner_V_win98, ChannelRefusesToOpen) {
  ASSERT_TRUE(EnsureDriver());
  ClearJournals();
  CDeviceChannel channel;
  SetLastError(0);
  EXPECT_FALSE(channel.Open(names::kScannerDevice));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_EQ(channel.DevicePath(), nullptr);
  SetLastError(0);
  EXPECT_FALSE(channel.Open("KV\\XAP"));
  EXPECT_EQ(GetLastError(), CHANNEL_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(DriverJournal().empty());
}

}  // namespace

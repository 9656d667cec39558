// The decisions behind the rights and System Restore checks, apart from the system calls that
// gather their inputs (Rights_win32.cpp), so that every case can be tried without that system.
#pragma once
#include <cstdint>
#include <span>

// One entry of an access token's group list, as the administrator check sees it.
struct TokenGroup {
  bool bNameFound = false;       // the group's account name could be looked up
  bool bAdministrators = false;  // its identifier is the Administrators group, S-1-5-32-544
  std::uint32_t dwAttributes = 0;
};

inline constexpr std::uint32_t kGroupEnabled = 0x4;  // SE_GROUP_ENABLED

// 1 when the list holds the Administrators group, enabled and with a name that could be looked
// up; 0 otherwise. A group that is present but not enabled (deny-only in a restricted token) does
// not count. Every group is looked at; a later one never takes the answer back.
std::uint32_t AdminAnswerFromGroups(std::span<const TokenGroup> groups);

// The run's rights decision: refused only on the NT family, when the debug privilege could not
// be enabled or the administrator answer is 0.
bool AreRightsRefused(std::uint32_t bNT, bool bDebugPrivilege, std::uint32_t nAdminAnswer);

// The System Restore value of Windows ME: enabled when it was read and starts with "Y", disabled
// when it was read and starts with anything else, neither when it could not be read.
enum class RestoreState { Unknown, Enabled, Disabled };
RestoreState SystemRestoreState(bool bRead, std::span<const char> value);

enum class RestoreCheck { GoOn, GoOnKeptRestore, Stop };
// What the start prompt's answer means: Cancel (2) leaves, anything else goes on with System
// Restore kept.
RestoreCheck StartPromptOutcome(int boxResult);

/*
 * These decisions keep no state: each answer rests on the arguments alone.
 */
#include "run/Rights.h"

std::uint32_t AdminAnswerFromGroups(std::span<const TokenGroup> groups) {
  std::uint32_t answer = 0;
  for (const TokenGroup& group : groups) {
    if (!group.bNameFound) continue;
    if (group.bAdministrators && (group.dwAttributes & kGroupEnabled) != 0) answer = 1;
  }
  return answer;
}

bool AreRightsRefused(std::uint32_t bNT, bool bDebugPrivilege, std::uint32_t nAdminAnswer) {
  // Off the NT family, even an administrator answer of 0 refuses nothing.
  if (!bNT) return false;
  return !bDebugPrivilege || nAdminAnswer == 0;
}

RestoreState SystemRestoreState(bool bRead, std::span<const char> value) {
  if (!bRead) return RestoreState::Unknown;
  // The case counts: "Yes" is Enabled, while "yes" and an empty value are Disabled.
  if (!value.empty() && value[0] == 'Y') return RestoreState::Enabled;
  return RestoreState::Disabled;
}

RestoreCheck StartPromptOutcome(int boxResult) {
  constexpr int kCancel = 2;  // IDCANCEL
  return boxResult == kCancel ? RestoreCheck::Stop : RestoreCheck::GoOnKeptRestore;
}

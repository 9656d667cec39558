// The rights and System Restore decisions with the inputs of cases that Wine cannot show: a
// token without an enabled Administrators group, a Users-only account, the 9x family.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/Rights.h"

namespace {

constexpr std::uint32_t kMandatory = 0x1, kEnabledByDefault = 0x2, kDenyOnly = 0x10, kLogonId = 0xC0000000;

TokenGroup Group(bool administrators, std::uint32_t attributes, bool nameFound = true) {
  return TokenGroup{nameFound, administrators, attributes};
}

TEST(RightsTest, OnlyAnEnabledAdministratorsGroupWithANameCounts) {
  const TokenGroup everyone = Group(false, kMandatory | kEnabledByDefault | kGroupEnabled);
  const TokenGroup users = Group(false, kMandatory | kEnabledByDefault | kGroupEnabled);
  const TokenGroup logon = Group(false, kLogonId | kGroupEnabled, false);
  struct Case {
    const char* what;
    std::vector<TokenGroup> groups;
    std::uint32_t answer;
  };
  const Case cases[] = {
      {"empty list", {}, 0},
      // A member of the Users group only (Windows 2000/XP, limited account).
      {"users only", {everyone, users, logon}, 0},
      // An administrator's token as Windows 2000/XP gives it.
      {"administrator", {everyone, Group(true, kMandatory | kEnabledByDefault | kGroupEnabled), users, logon}, 1},
      // A restricted token: membership present but deny-only, not enabled.
      {"restricted token", {everyone, Group(true, kDenyOnly), users}, 0},
      {"present, not enabled", {Group(true, kMandatory | kEnabledByDefault)}, 0},
      // The group's name could not be looked up: it is passed over.
      {"name not found", {Group(true, kGroupEnabled, false)}, 0},
      // A later group does not take the answer back.
      {"administrators first", {Group(true, kGroupEnabled), users, logon}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AdminAnswerFromGroups(c.groups), c.answer);
  }
}

TEST(RightsTest, RightsAreRefusedOnlyOnTheNtFamily) {
  struct Case {
    std::uint32_t nt;
    bool debug;
    std::uint32_t answer;
    bool refused;
  };
  const Case cases[] = {
      {1, true, 1, false},  // administrator on NT: passes
      {1, false, 1, true},  // debug privilege could not be enabled
      {1, true, 0, true},   // not an administrator (or the check failed and left 0)
      {1, false, 0, true},
      {0, false, 0, false},  // 9x: the check fails, the answer stays 0, nothing is refused
      {0, false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nt << c.debug << c.answer);
    EXPECT_EQ(AreRightsRefused(c.nt, c.debug, c.answer), c.refused);
  }
}

TEST(RightsTest, SystemRestoreStateComesFromTheFirstByte) {
  struct Case {
    bool read;
    std::string value;
    RestoreState state;
  };
  const Case cases[] = {
      {true, "Y", RestoreState::Enabled},
      {true, "YES", RestoreState::Enabled},
      {true, "N", RestoreState::Disabled},
      {true, "y", RestoreState::Disabled},
      {true, std::string(1024, '\0'), RestoreState::Disabled},
      {true, "", RestoreState::Disabled},
      {false, "Y", RestoreState::Unknown},  // a failed read says nothing, whatever the buffer holds
      {false, "N", RestoreState::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 3));
    EXPECT_EQ(SystemRestoreState(c.read, c.value), c.state);
  }
}

TEST(RightsTest, StartPromptCancelLeavesAndAnythingElseGoesOn) {
  EXPECT_EQ(StartPromptOutcome(2), RestoreCheck::Stop);
  EXPECT_EQ(StartPromptOutcome(1), RestoreCheck::GoOnKeptRestore);
}

}  // namespace

/*
 * Checks the string functions that read the live code from the program's arguments and mask it for
 * the log, and the choice of RTC identifier by host. The cases are tables of input and expected
 * text and share no state.
 */
#include "base/command_line.h"

#include <gtest/gtest.h>

#include "app/rtc_setup.h"
#include "build_config.h"

TEST(CommandLine, LiveCodeFromArgument) {
  struct Case {
    const char* in;
    const char* code;
  };
  for (const Case& c :
       {Case{"quorvelbrivane://123456/", "123456"}, Case{"quorvelbrivane://12/34/", "1234"},
        Case{"123456", "123456"}, Case{"/12/quorvelbrivane://34", "1234"},
        Case{"quorvelbrivane://quorvelbrivane://9/", "9"}, Case{"", ""}}) {
    EXPECT_EQ(LiveCodeFromArgument(c.in), c.code) << c.in;
  }
}

// Entry 0 is the program path. Further arguments are ignored, and a missing one gives an empty
// text.
TEST(CommandLine, FirstArgumentAfterProgramPath) {
  EXPECT_EQ(FirstArgument({"brivane"}), "");
  EXPECT_EQ(FirstArgument({"brivane", "111", "222"}), "111");
  EXPECT_EQ(FirstArgument({}), "");
}

// The last two characters stay readable, so a code of two is not masked. Characters count, not
// bytes: three Chinese ones give one star.
TEST(CommandLine, LoggedArgumentsMaskTheLiveCode) {
  struct Case {
    const char* in;
    const char* logged;
  };
  for (const Case& c :
       {Case{"123456", "****56"}, Case{"quorvelbrivane://123456/", "quorvelbrivane://****56/"},
        Case{"12", "12"}, Case{"码直播", "*直播"}, Case{"", ""}}) {
    EXPECT_EQ(MaskedArgument(c.in), c.logged) << c.in;
  }
}

// The comparison is case-sensitive, and whatever does not match gets the other identifier.
TEST(RtcIdentifier, ProductionOnlyForTheExactProductionHost) {
  const std::string production = build_config::kHostProduction;
  std::string upper = production;
  for (char& ch : upper) ch = static_cast<char>(toupper(ch));
  EXPECT_STREQ(ChooseRtcAppId(production), build_config::kRtcAppIdProduction);
  EXPECT_STREQ(ChooseRtcAppId(upper), build_config::kRtcAppIdOther);
  EXPECT_STREQ(ChooseRtcAppId("127.0.0.1:8080"), build_config::kRtcAppIdOther);
  EXPECT_STREQ(ChooseRtcAppId(""), build_config::kRtcAppIdOther);
  EXPECT_STREQ(build_config::kRtcAppIdProduction, "a1b2c3d4e5f60718293a4b5c6d7e8f90");
  EXPECT_STREQ(build_config::kRtcAppIdOther, "f0e1d2c3b4a5968778695a4b3c2d1e0f");
}

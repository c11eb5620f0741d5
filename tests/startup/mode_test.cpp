#include "startup/mode.h"

#include <gtest/gtest.h>

namespace quorel::startup {
namespace {

TEST(HasArgumentTest, ComparesWholeArgumentsByteForByte) {
  const std::vector<std::string> args = {"--background", "x"};
  EXPECT_TRUE(HasArgument(args, "--background"));
  EXPECT_FALSE(HasArgument(args, "--Background"));
  EXPECT_FALSE(HasArgument(args, "--back"));
  EXPECT_FALSE(HasArgument({}, "x"));
}

TEST(ShouldRunDesktopTest, DecidesFromMarkersVariablesAndFlagForms) {
  struct Case {
    std::vector<std::string> args;
    base::Environment variables;
    bool desktop;
  };
  const Case cases[] = {
      {{}, {}, true},
      {{"--background"}, {}, true},
      {{"--configure", "--server", "X"}, {}, true},
      {{"--configure"}, {{"QUOREL_SERVER", "s"}}, true},
      {{"--headless", "--configure"}, {}, false},
      {{"--background", "--headless"}, {}, false},
      {{"--headless"}, {}, false},
      {{"-headless"}, {}, true},
      {{"--headless=true"}, {}, true},
      {{}, {{"QUOREL_TOKEN", ""}}, true},
      {{}, {{"QUOREL_TOKEN", "t"}}, false},
      {{}, {{"QUOREL_DEVICE_ID", "i"}}, false},
      {{}, {{"QUOREL_POLL_INTERVAL", "bad"}}, false},
      {{}, {{"QUOREL_OTHER", "x"}}, true},
      {{"-token=abc"}, {}, false},
      {{"-tokenabc"}, {}, true},
      {{"--server"}, {}, false},
      {{"--server=X"}, {}, false},
      {{"-identity"}, {}, true},
      {{"-id"}, {}, false},
      {{"--poll-interval=1s"}, {}, false},
      {{"extra", "-name", "n"}, {}, false},
      {{"-h"}, {}, true},
      {{"quorel://configure?server=x"}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " + ::testing::PrintToString(c.variables.Entries()));
    EXPECT_EQ(ShouldRunDesktop(c.args, c.variables), c.desktop);
  }
}

// The direction applies to a headless agent but, unlike the configuration variables, does not
// ask for one.
TEST(ShouldRunDesktopTest, TheDirectionVariableAloneDoesNotSelectHeadless) {
  EXPECT_TRUE(ShouldRunDesktop({}, {{"QUOREL_DIRECTION", "receive"}}));
  EXPECT_FALSE(ShouldRunDesktop({}, {{"QUOREL_DIRECTION", "receive"}, {"QUOREL_TOKEN", "t"}}));
}

TEST(OpenConfigurationTest, IsFalseOnlyWithBackground) {
  EXPECT_TRUE(OpenConfiguration({}));
  EXPECT_TRUE(OpenConfiguration({"--configure", "-background"}));
  EXPECT_FALSE(OpenConfiguration({"x", "--background"}));
}

TEST(DesktopServerHintTest, TakesTheServerOfTheFirstParsableSchemeArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string hint;
  };
  const Case cases[] = {
      {{}, ""},
      {{"quorel://configure?server=https%3A%2F%2Fsync.example.com%2Fbase"}, "https://sync.example.com/base"},
      {{"--background", "quorel://x/y/z?a=1&server=h+1%20"}, "h 1 "},
      {{"quorel://configure?a=1", "quorel://configure?server=late"}, ""},
      {{"quorel://bad host?server=skipped", "quorel://ok?server=taken"}, "taken"},
      {{"quorel://ok\x01?server=skipped", "quorel://ok?server=taken"}, "taken"},
      {{"quorel://ok?server=%zz&server=second"}, "second"},
      {{"quorel://ok?server=a;b&server=c"}, "c"},
      {{"quorel://ok?server=a b"}, "a b"},
      {{"quorel://ok?server=first&server=second"}, "first"},
      {{"quorel://?server=x#frag?server=y"}, "x"},
      {{"quorel://ok#server=y"}, ""},
      {{"QUOREL://configure?server=x"}, ""},
      {{"quorel:/configure?server=x"}, ""},
      {{"xquorel://configure?server=x"}, ""},
      {{"quorel://"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(DesktopServerHint(c.args), c.hint);
  }
}

}  // namespace
}  // namespace quorel::startup

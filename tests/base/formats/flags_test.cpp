#include "base/formats/flags.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quorel::base {
namespace {

using namespace std::chrono_literals;

struct Values {
  std::string text = "default";
  std::int64_t number = 0;
  Duration interval = 2s;
  bool on = false;
};

void Define(FlagSet& flags, Values& values) {
  flags.AddString("text", &values.text, "a text");
  flags.AddInt("number", &values.number, "a number");
  flags.AddDuration("interval", &values.interval, "an interval");
  flags.AddBool("on", &values.on, "a switch");
}

TEST(FlagSetTest, ParsesValuesAndStopsWhereGoStops) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
    std::int64_t number;
    Duration interval;
    bool on;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {{}, "default", 0, 2s, false, {}},
      {{"-text=a", "--number", "5"}, "a", 5, 2s, false, {}},
      {{"--text", "-number"}, "-number", 0, 2s, false, {}},
      {{"-text="}, "", 0, 2s, false, {}},
      {{"-text=a=b"}, "a=b", 0, 2s, false, {}},
      {{"-number=010", "-interval=1m30s"}, "default", 8, 90s, false, {}},
      {{"-on"}, "default", 0, 2s, true, {}},
      {{"-on", "false"}, "default", 0, 2s, true, {"false"}},
      {{"--on=F"}, "default", 0, 2s, false, {}},
      {{"-number=1", "-number=2"}, "default", 2, 2s, false, {}},
      {{"extra", "-number=3"}, "default", 0, 2s, false, {"extra", "-number=3"}},
      {{"-on", "-", "-number=3"}, "default", 0, 2s, true, {"-", "-number=3"}},
      {{"-on", "--", "-number=3"}, "default", 0, 2s, true, {"-number=3"}},
      {{"-interval", "0"}, "default", 0, 0s, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Values values;
    FlagSet flags("prog");
    Define(flags, values);
    auto outcome = flags.Parse(c.args);
    const auto* parsed = std::get_if<FlagSet::Parsed>(&outcome);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(values.text, c.text);
    EXPECT_EQ(values.number, c.number);
    EXPECT_EQ(values.interval, c.interval);
    EXPECT_EQ(values.on, c.on);
    EXPECT_EQ(parsed->rest, c.rest);
  }
}

TEST(FlagSetTest, ReportsMalformedCommandLinesNamingTheFlag) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-number"}, "flag needs an argument: -number"},
      {{"-number=abc"}, "invalid value \"abc\" for flag -number: parse error"},
      {{"-number", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -number: value out of range"},
      {{"-interval=5"}, "invalid value \"5\" for flag -interval: parse error"},
      {{"-on=yes"}, "invalid boolean value \"yes\" for -on: parse error"},
      {{"---on"}, "bad flag syntax: ---on"},
      {{"-=x"}, "bad flag syntax: -=x"},
      // Control characters would break the one line or reach the terminal: quoted.
      {{"-a\nb=1"}, "flag provided but not defined: \"-a\\nb\""},
      {{"--\x1b[31m"}, "flag provided but not defined: \"-\\x1b[31m\""},
      {{"---\r"}, "bad flag syntax: \"---\\r\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Values values;
    FlagSet flags("prog");
    Define(flags, values);
    auto outcome = flags.Parse(c.args);
    const auto* malformed = std::get_if<FlagSet::Malformed>(&outcome);
    ASSERT_NE(malformed, nullptr);
    EXPECT_EQ(malformed->message, c.message);
  }
}

TEST(FlagSetTest, HelpIsRequestedOnlyWhenNotDefined) {
  for (std::string arg : {"-h", "--h", "-help", "--help", "-help=1"}) {
    SCOPED_TRACE(arg);
    Values values;
    FlagSet flags("prog");
    Define(flags, values);
    auto outcome = flags.Parse({"-on", arg, "-number=1"});
    EXPECT_TRUE(std::holds_alternative<FlagSet::HelpRequested>(outcome));
  }
  bool help = false;
  FlagSet flags("prog");
  flags.AddBool("help", &help, "defined here");
  EXPECT_TRUE(std::holds_alternative<FlagSet::Parsed>(flags.Parse({"-help"})));
  EXPECT_TRUE(help);
}

TEST(FlagSetTest, UsageListsFlagsInNameOrderWithNonZeroDefaults) {
  std::string quoted = "tab\there \"q\"";
  std::string empty;
  std::string secret = "hunter2";
  std::int64_t number = -3;
  std::int64_t zero = 0;
  Duration interval = 90s;
  Duration no_interval{};
  bool on = true;
  bool off = false;
  FlagSet flags("./prog");
  flags.AddString("zeta", &quoted, "quoted default");
  flags.AddString("alpha", &empty, "no default");
  flags.AddString("secret", &secret, "never shown", /*hide_default=*/true);
  flags.AddInt("number", &number, "a number");
  flags.AddInt("count", &zero, "zero number");
  flags.AddDuration("every", &interval, "two\nlines");
  flags.AddDuration("wait", &no_interval, "zero duration");
  flags.AddBool("v", &off, "one letter");
  flags.AddBool("on", &on, "true default");
  EXPECT_EQ(flags.Usage(),
            "Usage of ./prog:\n"
            "  -alpha string\n    \tno default\n"
            "  -count int\n    \tzero number\n"
            "  -every duration\n    \ttwo\n    \tlines (default 1m30s)\n"
            "  -number int\n    \ta number (default -3)\n"
            "  -on\n    \ttrue default (default true)\n"
            "  -secret string\n    \tnever shown\n"
            "  -v\tone letter\n"
            "  -wait duration\n    \tzero duration\n"
            "  -zeta string\n    \tquoted default (default \"tab\\there \\\"q\\\"\")\n");
}

}  // namespace
}  // namespace quorel::base

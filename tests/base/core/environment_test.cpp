/*
 * Checks Environment as an editable set of variables, where unset and empty differ, and as a copy
 * of the process's own variables compared entry by entry with getenv.
 */
#include "base/core/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

extern "C" char** environ;

namespace quorel::base {
namespace {

TEST(EnvironmentTest, HoldsSetEmptyAndUnsetVariablesApart) {
  Environment environment{{"HOME", "/h"}, {"EMPTY", ""}, {"HOME", "/later"}};
  EXPECT_EQ(environment.Get("HOME"), "/later");
  EXPECT_EQ(environment.Get("EMPTY"), "");
  EXPECT_EQ(environment.Get("MISSING"), std::nullopt);
  EXPECT_EQ(environment.Value("MISSING"), "");

  // Only the first '=' of an entry separates name from value, so a value may contain more of them.
  environment.Set("PATH", "/bin=x");
  environment.Unset("EMPTY");
  environment.Unset("MISSING");
  EXPECT_EQ(environment.Get("EMPTY"), std::nullopt);
  EXPECT_EQ(environment.Entries(), (std::vector<std::string>{"HOME=/later", "PATH=/bin=x"}));
}

TEST(EnvironmentTest, OfProcessCopiesEveryVariableTheFirstOfANameWinning) {
  const Environment environment = Environment::OfProcess();
  std::size_t distinct = 0;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    SCOPED_TRACE(name);
    EXPECT_EQ(environment.Get(name), std::string(::getenv(name.c_str())));
    ++distinct;
  }
  ASSERT_GT(distinct, 0U);
  // The loop counts entries, repeated names included, so the copy may hold fewer but not more.
  EXPECT_LE(environment.Entries().size(), distinct);
}

}  // namespace
}  // namespace quorel::base

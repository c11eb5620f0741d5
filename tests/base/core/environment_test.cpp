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
  EXPECT_EQ(environment.get("HOME"), "/later");
  EXPECT_EQ(environment.get("EMPTY"), "");
  EXPECT_EQ(environment.get("MISSING"), std::nullopt);
  EXPECT_EQ(environment.value("MISSING"), "");

  environment.set("PATH", "/bin=x");
  environment.unset("EMPTY");
  environment.unset("MISSING");
  EXPECT_EQ(environment.get("EMPTY"), std::nullopt);
  EXPECT_EQ(environment.entries(), (std::vector<std::string>{"HOME=/later", "PATH=/bin=x"}));
}

TEST(EnvironmentTest, OfProcessCopiesEveryVariableTheFirstOfANameWinning) {
  const Environment environment = Environment::of_process();
  std::size_t distinct = 0;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    SCOPED_TRACE(name);
    EXPECT_EQ(environment.get(name), std::string(::getenv(name.c_str())));
    ++distinct;
  }
  ASSERT_GT(distinct, 0U);
  EXPECT_LE(environment.entries().size(), distinct);
}

}  // namespace
}  // namespace quorel::base

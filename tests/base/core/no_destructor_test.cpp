#include "base/core/no_destructor.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "base/core/mutex.h"

namespace quorel::base {
namespace {

// Whatever it holds, the wrapper has nothing to run at exit.
static_assert(std::is_trivially_destructible_v<NoDestructor<Mutex>>);
static_assert(std::is_trivially_destructible_v<NoDestructor<std::vector<std::string>>>);

struct CountsDestruction {
  explicit CountsDestruction(int* destroyed, std::string text)
      : destroyed(destroyed), text(std::move(text)) {}
  ~CountsDestruction() { ++*destroyed; }
  int* destroyed;
  std::string text;
};

TEST(NoDestructorTest, BuildsWithTheArgumentsAndNeverDestroys) {
  int destroyed = 0;
  alignas(NoDestructor<CountsDestruction>) unsigned char storage[sizeof(NoDestructor<CountsDestruction>)];
  auto* held = new (storage) NoDestructor<CountsDestruction>(&destroyed, "kept");
  EXPECT_EQ((*held)->text, "kept");
  (**held).text += " and changed";
  CountsDestruction* object = held->Get();
  EXPECT_EQ(object->text, "kept and changed");
  held->~NoDestructor();
  EXPECT_EQ(destroyed, 0);
  // The object outlives its wrapper; end it here so that the test leaks nothing.
  object->~CountsDestruction();
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace quorel::base

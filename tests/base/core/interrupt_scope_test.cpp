#include "base/core/interrupt_scope.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

namespace quorel::base {
namespace {

using namespace std::chrono_literals;

// Each case runs in a child process of its own, so that blocking and raising signals never
// reaches the test program.
TEST(InterruptScopeDeathTest, FirstSignalCancelsAndLaterSignalsChangeNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int first : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(first);
    EXPECT_EXIT(
        {
          {
            const InterruptScope interrupts(Context::Background());
            if (interrupts.GetContext().Done()) _exit(3);
            kill(getpid(), first);
            if (!interrupts.GetContext().WaitFor(10s)) _exit(4);
            kill(getpid(), SIGINT);
            kill(getpid(), SIGTERM);
          }
          // Still blocked after the scope ends: a late signal cannot kill the process.
          kill(getpid(), SIGTERM);
          _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(InterruptScopeDeathTest, EndsWithItsParentAndOnDestruction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Context seen = Context::Background();
        {
          const InterruptScope interrupts(Context::Background());
          seen = interrupts.GetContext();
          if (seen.Done()) _exit(3);
        }
        if (!seen.Done()) _exit(4);
        const CancelScope parent(Context::Background());
        const InterruptScope interrupts(parent.GetContext());
        parent.Cancel();
        if (!interrupts.GetContext().Done()) _exit(5);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorel::base

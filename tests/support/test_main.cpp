#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
  // Tools that exit early must not kill the test program through a broken pipe.
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

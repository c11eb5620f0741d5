#include <gtest/gtest.h>
#include <stdlib.h>

#include <csignal>

int main(int argc, char** argv) {
  // Tools that exit early must not kill the test program through a broken pipe.
  std::signal(SIGPIPE, SIG_IGN);
  // GTK's accessibility bridge, in the test program or in any process it starts, would launch an
  // accessibility bus (at-spi-bus-launcher and a dbus-daemon of its own) that outlives the run.
  setenv("NO_AT_BRIDGE", "1", 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

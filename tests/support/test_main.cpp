#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process.h"

int main(int argc, char** argv) {
  kavrin::platform::init_process();
  // The version check and the upgrade never leave this machine: every child (tmux panes
  // included) asks a closed local port unless its test names a server of its own.
  setenv("KAVRIN_DOWNLOADS_BASE", "https://127.0.0.1:9/", 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

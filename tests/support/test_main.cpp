#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/process.h"
#include "support/test_util.h"

int main(int argc, char** argv) {
  kavrin::platform::init_process();
  // The version check and the upgrade never leave this machine: every child (tmux panes
  // included) asks a closed local port unless its test names a server of its own.
  if (!kavrin::platform::env_var("KAVRIN_DOWNLOADS_BASE"))
    kavrin::test::set_env_var("KAVRIN_DOWNLOADS_BASE", "https://127.0.0.1:9/");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

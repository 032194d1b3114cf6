#include <gtest/gtest.h>

#include "platform/process.h"

int main(int argc, char** argv) {
  kavrin::platform::init_process();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

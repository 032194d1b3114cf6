/*
 * Re-runs the test binary as a child with a known stdin and reads back one printed line per read
 * result of StdinLineReader. The child's test runs only when KAVRIN_STDIN_DRIVER is set, so in a
 * normal run it skips itself.
 */
#include "platform/stdin_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "platform/process.h"

using namespace kavrin::platform;
using namespace std::chrono_literals;

// Run as a child with its stdin fed by the test below: prints what each read gave.
TEST(StdinDriver, PrintsEachRead) {
  if (!std::getenv("KAVRIN_STDIN_DRIVER")) GTEST_SKIP() << "only runs as another test's child";
  StdinLineReader reader;
  while (true) {
    LineRead r = reader.read_line(5000ms);
    switch (r.status) {
      case LineStatus::Line:
        // Only the length and the first eight bytes are printed: "last-no-lf" shows as
        // line:10:last-no-, and "first\r\n" as line:5:first, its carriage return dropped.
        std::cout << "line:" << r.line.size() << ":" << r.line.substr(0, 8);
        break;
      case LineStatus::TooLong:
        std::cout << "too-long";
        break;
      case LineStatus::Timeout:
        std::cout << "timeout";
        break;
      case LineStatus::End:
        std::cout << "end";
        break;
      case LineStatus::Error:
        std::cout << "error";
        break;
    }
    std::cout << "\n";
    if (r.status == LineStatus::End || r.status == LineStatus::Error) break;
  }
}

TEST(StdinLineReader, OverlongLineIsDroppedAndReadingGoesOn) {
  ProcessSpec spec{{std::filesystem::read_symlink("/proc/self/exe").string(),
                    "--gtest_filter=StdinDriver.PrintsEachRead"}};
  spec.env = {{"KAVRIN_STDIN_DRIVER", "1"}};
  // 3 << 20 makes a line of 3 MiB of x's between the two short ones.
  std::string input = "first\r\n" + std::string(3 << 20, 'x') + "\nsecond\nlast-no-lf";
  auto r = run_capture(spec, 60s, input);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_NE(r->out.find("line:5:first\ntoo-long\nline:6:second\nline:10:last-no-\nend\n"),
            std::string::npos)
      << r->out;
}

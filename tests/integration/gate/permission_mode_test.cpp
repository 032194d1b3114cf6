/*
 * Runs the built kavrin binary with a `--permission-mode` value ahead of `config list` and checks
 * how it ends. An unknown mode ends with status 1 and an error on stderr listing the four choices.
 * An upper-case mode wrapped in spaces is still accepted and ends with status 0.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/process.h"
#include "support/test_util.h"

using namespace kavrin;
using namespace std::chrono_literals;

namespace {

// Starts the binary from the test bin directory inside the temporary directory. KAVRIN_CONFIG_DIR
// points at that directory and KAVRIN_LOG is given no value.
platform::CapturedRun run_kavrin(std::vector<std::string> args, const test::TempDir& cfg) {
  platform::ProcessSpec spec;
  spec.argv = {(test::bin_dir() / "kavrin").string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = cfg.path();
  spec.env = {{"KAVRIN_CONFIG_DIR", cfg.path().string()}, {"KAVRIN_LOG", std::nullopt}};
  // If the process cannot be run within 30 seconds, the EXPECT records a failure and a default
  // CapturedRun is returned, so the caller's own checks still run and fail.
  auto r = platform::run_capture(spec, 30s);
  EXPECT_TRUE(r.ok());
  return r.ok() ? std::move(r).value() : platform::CapturedRun{};
}

}  // namespace

TEST(PermissionModeOption, InvalidModeEndsWithStatusOne) {
  test::TempDir cfg;
  auto r = run_kavrin({"--permission-mode", "foo", "config", "list"}, cfg);
  EXPECT_EQ(r.outcome.status.code, 1);
  EXPECT_NE(r.err.find("Error: 无效权限模式 `foo`（可选：default / accept_edits / plan / bypass）"),
            std::string::npos)
      << r.err;
}

TEST(PermissionModeOption, ValidSpellingPasses) {
  test::TempDir cfg;
  // The mode is in upper case and surrounded by spaces, so a status of 0 shows it is matched after
  // trimming and regardless of case.
  auto r = run_kavrin({"--permission-mode", " PLAN ", "config", "list"}, cfg);
  EXPECT_EQ(r.outcome.status.code, 0) << r.err;
}

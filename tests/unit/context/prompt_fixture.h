// A work dir with its own home and configuration directory, so that no rules file or memory
// of the machine running the tests leaks into a prompt, and a real git repository on demand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "support/test_util.h"

namespace kavrin::context::testing {

class PromptFixture {
 public:
  PromptFixture()
      : home_guard_("HOME", (root_ / "home").string()),
        // Windows reads the home from USERPROFILE.
        profile_guard_("USERPROFILE", (root_ / "home").string()),
        config_guard_("KAVRIN_CONFIG_DIR", (root_ / "config").string()) {
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "config");
    std::filesystem::create_directories(root_ / "work");
  }
  std::filesystem::path work() const { return root_ / "work"; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path config() const { return root_ / "config"; }
  std::filesystem::path write(const std::string& rel, const std::string& content) const {
    return root_.write(rel, content);
  }

  // git in the work dir; fails the test when it does not exit 0.
  std::string git(std::vector<std::string> args) const {
    platform::ProcessSpec spec;
    spec.argv = {"git", "-c", "user.name=t", "-c", "user.email=t@example.com"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = work();
    auto r = platform::run_capture(spec, std::chrono::seconds(20));
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return {};
    EXPECT_EQ(r->outcome.status.code, 0) << r->err;
    return r->out;
  }

 private:
  test::TempDir root_;
  test::EnvGuard home_guard_;
  test::EnvGuard profile_guard_;
  test::EnvGuard config_guard_;
};

}  // namespace kavrin::context::testing

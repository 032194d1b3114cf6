// Runs the built kavrin binary with a private config dir and work dir.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_util.h"

namespace kavrin::test {

struct KavrinResult {
  int status = -1;
  std::string out;
  std::string err;
};

using EnvList = std::vector<std::pair<std::string, std::optional<std::string>>>;

class KavrinHome {
 public:
  KavrinHome();
  std::filesystem::path config_dir() const { return root_ / "config"; }
  std::filesystem::path config_file() const { return config_dir() / "config.toml"; }
  std::filesystem::path work_dir() const { return root_ / "work"; }
  const TempDir& root() const { return root_; }
  // The variables every run gets: the config dir, no colour, no key from the outside.
  EnvList env() const;

  KavrinResult run(const std::vector<std::string>& args, const EnvList& extra_env = {},
                   std::optional<std::string> stdin_data = std::nullopt) const;
  // The same under strace; `trace` receives the strace log.
  KavrinResult run_traced(const std::vector<std::string>& args, std::string& trace) const;

 private:
  TempDir root_;
};

std::filesystem::path kavrin_binary();

}  // namespace kavrin::test

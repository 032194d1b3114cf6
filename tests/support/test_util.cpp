#include "support/test_util.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/env.h"

namespace kavrin::test {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (int i = 0; i < 100; ++i) {
    auto p = base / ("kavrin-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) {
      path_ = std::filesystem::canonical(p);
      return;
    }
  }
  std::abort();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& rel, const std::string& content) const {
  auto p = path_ / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << content;
  return p;
}

std::string TempDir::read(const std::string& rel) const {
  return read_file(path_ / rel);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  old_ = platform::env_var(name_);
  platform::set_env_var(name_, value);
}
EnvGuard::~EnvGuard() {
  platform::set_env_var(name_, old_);
}

std::filesystem::path bin_dir() {
  if (const char* d = std::getenv("KAVRIN_BIN_DIR")) return d;
  return KAVRIN_BIN_DIR_FALLBACK;
}

std::string rule(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "─";
  return s;
}

std::filesystem::path source_dir() {
  if (const char* d = std::getenv("KAVRIN_SOURCE_DIR")) return d;
  return KAVRIN_SOURCE_DIR_FALLBACK;
}

}  // namespace kavrin::test

// Replacing a file that another program holds open, as a virus scanner or an editor does on
// Windows: the rename over it is retried until the holder lets go, and a holder that never lets
// go leaves the file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "platform/fs.h"
#include "platform/win/win_util.h"
#include "support/test_util.h"

namespace kavrin::platform {
namespace {

namespace fs = std::filesystem;

// Opened without any sharing: nobody may replace, delete or rename the file meanwhile.
win::Handle hold_unshared(const fs::path& p) {
  return win::Handle(::CreateFileW(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool has_staged_sibling(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".tmp") return true;
  return false;
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A target holding "old", held open by another program.
class WinAtomicReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(target_, std::ios::binary) << "old";
    held_ = hold_unshared(target_);
    ASSERT_TRUE(held_);
  }

  test::TempDir dir_;
  const fs::path target_ = dir_.path() / "config.toml";
  win::Handle held_;
};

TEST_F(WinAtomicReplace, WaitsForAHolderThatLetsGo) {
  auto writing = std::async(std::launch::async, [&] { return write_file_atomic(target_, "new"); });
  // The new text is staged beside the target before the rename is tried.
  test::wait_until([&] { return has_staged_sibling(dir_.path()); }, "the staged sibling");
  held_.reset();
  auto r = writing.get();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(file_text(target_), "new");
  EXPECT_FALSE(has_staged_sibling(dir_.path()));
}

TEST_F(WinAtomicReplace, AHolderThatStaysLeavesTheFileAsItWas) {
  auto r = write_file_atomic(target_, "new");
  EXPECT_FALSE(r.ok());
  held_.reset();
  EXPECT_EQ(file_text(target_), "old");
  EXPECT_FALSE(has_staged_sibling(dir_.path()));
}

}  // namespace
}  // namespace kavrin::platform

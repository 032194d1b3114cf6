#include <gtest/gtest.h>

#include "base/path_text.h"
#include "platform/real_path.h"

namespace kavrin::platform {
namespace {

namespace fs = std::filesystem;

// The one check every opened file and folder goes through: inside the folder, or "leads
// outside" with its own kind; a place that cannot be told is outside.
TEST(OpenedLiesWithin, OnlyAPlaceInsideTheFolderPasses) {
  const fs::path root = fs::path("/") / "work" / "root";
  struct Case {
    std::optional<fs::path> opened;
    bool inside;
  } cases[] = {
      {root, true},
      {root / "a" / "b.txt", true},
      {fs::path("/") / "work" / "rootless", false},
      {fs::path("/") / "work", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opened ? base::path_text(*c.opened) : "nothing");
    auto r = opened_lies_within(c.opened, root);
    EXPECT_EQ(r.ok(), c.inside);
    if (r.ok()) continue;
    EXPECT_TRUE(r.error().is(base::ErrorKind::OutsideRoot));
    EXPECT_EQ(r.error().message(), "leads outside " + base::path_text(root));
  }
}

}  // namespace
}  // namespace kavrin::platform

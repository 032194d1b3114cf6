#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tools/paths.h"

namespace kavrin::tools {
namespace {

namespace fs = std::filesystem;

// Where a link really leads is inside the roots by components, in the system's own spelling: on
// Windows with "\" (and a drive in any case), which a "/" comparison took for outside.
TEST(PathRoots, ALinkTargetInsideTheRootsIsInside) {
#ifdef _WIN32
  const std::vector<fs::path> roots{L"C:\\work", L"D:\\added"};
  const fs::path inside = L"C:\\work\\lib\\a.txt", root = L"C:\\work", added = L"D:\\added\\x",
                 sibling = L"C:\\workshop\\a", other_drive = L"E:\\work\\lib";
#else
  const std::vector<fs::path> roots{"/work", "/added"};
  const fs::path inside = "/work/lib/a.txt", root = "/work", added = "/added/x",
                 sibling = "/workshop/a", other_drive = "/elsewhere/work/lib";
#endif
  EXPECT_TRUE(lies_within_any(inside, roots));
  EXPECT_TRUE(lies_within_any(root, roots));
  EXPECT_TRUE(lies_within_any(added, roots));
  EXPECT_FALSE(lies_within_any(sibling, roots));
  EXPECT_FALSE(lies_within_any(other_drive, roots));
  EXPECT_FALSE(lies_within_any(inside, {}));
}

}  // namespace
}  // namespace kavrin::tools

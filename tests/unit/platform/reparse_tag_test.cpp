/*
 * Checks reparse_tag_is_link against a table of tags, each named by what it marks: only the link
 * kinds and a zero tag count as links, and no other listed tag does.
 */
#include "platform/reparse_tag.h"

#include <gtest/gtest.h>

namespace kavrin::platform {
namespace {

TEST(ReparseTag, OnlyNameSurrogatesAreLinks) {
  struct Case {
    const char* what;
    uint32_t tag;
    bool link;
  };
  const Case cases[] = {
      {"symbolic link", kReparseTagSymlink, true},
      {"junction or mount point", kReparseTagMountPoint, true},
      {"WSL link", 0xA000001D, true},
      {"cloud-file placeholder", kReparseTagCloud, false},
      {"cloud-file placeholder of another provider", 0x9000F01A, false},
      {"deduplicated file", kReparseTagDedup, false},
      {"compressed file (WOF)", 0x80000017, false},
      {"app execution alias", 0x8000001B, false},
      {"Unix socket", 0x80000023, false},
      {"no tag reported (wine)", 0, true},
  };
  // The streamed description names the failing case in the test output, where a bare tag value
  // would not.
  for (const auto& c : cases) EXPECT_EQ(reparse_tag_is_link(c.tag), c.link) << c.what;
}

}  // namespace
}  // namespace kavrin::platform

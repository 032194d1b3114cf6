/*
 * Tests a reparse tag's name-surrogate bit, counting an unreported tag of 0 as a link.
 */
#include "platform/reparse_tag.h"

namespace kavrin::platform {

bool reparse_tag_is_link(uint32_t tag) {
  constexpr uint32_t kNameSurrogateBit = 0x20000000;
  return tag == 0 || (tag & kNameSurrogateBit) != 0;
}

}  // namespace kavrin::platform

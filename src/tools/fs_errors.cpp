/*
 * Turns a file-system error code into the platform's message text, and a count of folders made
 * into a phrase.
 */
#include "tools/fs_errors.h"

#include "platform/fs.h"

namespace kavrin::tools {

std::string fs_error_text(const std::error_code& ec) {
  return platform::error_code_text(ec);
}

std::string folders_made_text(uint64_t made) {
  // Zero gets its own wording rather than "0 folders were made".
  if (made == 0) return "no folder was made";
  return std::to_string(made) + (made == 1 ? " folder was" : " folders were") + " made";
}

}  // namespace kavrin::tools

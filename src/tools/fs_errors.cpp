#include "tools/fs_errors.h"

#include "platform/fs.h"

namespace kavrin::tools {

std::string fs_error_text(const std::error_code& ec) {
  return platform::error_code_text(ec);
}

}  // namespace kavrin::tools

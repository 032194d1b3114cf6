#include "tools/fs_errors.h"

#include "platform/fs.h"

namespace kavrin::tools {

std::string fs_error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return platform::os_error_text(ec.value());
  return ec.message();
}

}  // namespace kavrin::tools

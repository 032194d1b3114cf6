#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "platform/fs.h"

namespace kavrin::platform {
namespace {

// An errno value is said as the C library says it, on every system (Windows gives its own codes
// other texts: 22 is "The device does not recognize the command.", 40 has none).
TEST(ErrorCodeText, EachCodeIsSaidInItsOwnCategory) {
  EXPECT_EQ(error_code_text(std::make_error_code(std::errc::invalid_argument)),
            "Invalid argument (os error " + std::to_string(EINVAL) + ")");
  EXPECT_EQ(error_code_text(std::make_error_code(std::errc::function_not_supported)),
            std::make_error_code(std::errc::function_not_supported).message() + " (os error " +
                std::to_string(ENOSYS) + ")");
  EXPECT_EQ(error_code_text(std::error_code(2, std::system_category())), os_error_text(2));
  EXPECT_EQ(error_code_text(std::make_error_code(std::io_errc::stream)),
            std::make_error_code(std::io_errc::stream).message());
}

}  // namespace
}  // namespace kavrin::platform

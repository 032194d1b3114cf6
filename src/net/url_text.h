// URLs as they may be shown in logs and messages.
#pragma once

#include <string>
#include <string_view>

namespace kavrin::net {

// The URL without credentials: a user-info part ("user:secret@") becomes "***@" and a query
// becomes "?***", since both can carry keys.
std::string url_for_log(std::string_view url);

}  // namespace kavrin::net

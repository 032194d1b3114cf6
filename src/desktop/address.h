// What an address bar makes of an address typed without a scheme ("example.com",
// "localhost:3000/x"): DevTools takes only whole URLs, and reads "localhost:3000" as a URL of
// the scheme "localhost".
#pragma once

#include <string>
#include <string_view>

namespace kavrin::desktop {

// `address` with a scheme: as it is when it has one (a scheme the browser knows, or any other
// not followed by a port number); "http://" before a local host (localhost, a name under
// .localhost, an IPv4 or bracketed IPv6 address), with or without a port; "file://" before an
// absolute path; else "https://". Spaces at either end go.
std::string address_with_scheme(std::string_view address);

}  // namespace kavrin::desktop

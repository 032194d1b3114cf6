// Addresses without a scheme get the one an address bar would give them.
#include "desktop/address.h"

#include <gtest/gtest.h>

namespace kavrin::test {
namespace {

TEST(BrowserAddress, AnAddressWithoutASchemeGetsTheOneAnAddressBarGives) {
  struct Case {
    const char* given;
    const char* used;
  };
  const Case cases[] = {
      // A local host, with a port or without: plain HTTP.
      {"localhost:3000/x", "http://localhost:3000/x"},
      {"localhost", "http://localhost"},
      {"LocalHost:8080", "http://LocalHost:8080"},
      {"app.localhost:5173/", "http://app.localhost:5173/"},
      {"127.0.0.1:8762/x", "http://127.0.0.1:8762/x"},
      {"127.0.0.1", "http://127.0.0.1"},
      {"192.168.1.20/admin?a=1", "http://192.168.1.20/admin?a=1"},
      {"[::1]:8080/x", "http://[::1]:8080/x"},
      {"user@localhost:3000", "http://user@localhost:3000"},
      // Any other host: HTTPS, a port or not.
      {"example.com", "https://example.com"},
      {"example.com:8443/p#f", "https://example.com:8443/p#f"},
      {"www.example.org/a b", "https://www.example.org/a b"},
      {"256.1.1.1", "https://256.1.1.1"},
      {"1.2.3", "https://1.2.3"},
      // An absolute path is a file.
      {"/tmp/page.html", "file:///tmp/page.html"},
      // A scheme stays, a known one even before a number.
      {"http://localhost:3000", "http://localhost:3000"},
      {"HTTPS://example.com", "HTTPS://example.com"},
      {"about:blank", "about:blank"},
      {"data:text/html,<p>x</p>", "data:text/html,<p>x</p>"},
      {"javascript:1", "javascript:1"},
      {"chrome://version", "chrome://version"},
      {"mailto:a@example.com", "mailto:a@example.com"},
      {"custom-app:open", "custom-app:open"},
      // Spaces at either end go; nothing is made of nothing.
      {"  example.com \n", "https://example.com"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::address_with_scheme(c.given), c.used) << c.given;
}

}  // namespace
}  // namespace kavrin::test

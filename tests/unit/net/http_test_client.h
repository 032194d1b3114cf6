// The client the net tests speak through, and a request that takes no proxy.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "net/http.h"

namespace kavrin::net {

inline HttpClient& client() {
  auto c = http_client();
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().message());
  return **c;
}

inline HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  r.proxy = ProxyMode::None;
  return r;
}

}  // namespace kavrin::net

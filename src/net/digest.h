// SHA-256 of data that arrives piece by piece. OpenSSL lives in the net module with the TLS it
// already serves, so the executable links no crypto library.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kavrin::net {

class Sha256 {
 public:
  virtual ~Sha256() = default;
  virtual void update(std::string_view data) = 0;
  // 64 lower-case hexadecimal digits; the object is spent afterwards.
  virtual std::string hex_digest() = 0;
};

// Loads the net module on first use.
base::Result<std::unique_ptr<Sha256>> new_sha256();

}  // namespace kavrin::net

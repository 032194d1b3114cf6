// SHA-256 of bytes, as lowercase hex. Hand-written on purpose: the executable links no crypto
// library (libcrypto costs every start several milliseconds), and the digests taken here (the
// workspace files a trust decision covers) are needed before and without any module. The
// algorithm is FIPS 180-4, checked against its published test vectors.
#pragma once

#include <string>
#include <string_view>

namespace kavrin::base {

std::string sha256_hex(std::string_view data);

}  // namespace kavrin::base

// Compressed bodies for tests of content decoding (and of bodies that inflate a thousandfold).
//
//   std::string wire = test::compress_body(page, test::Coding::Gzip);
//   res.set_header("Content-Encoding", "gzip");
#pragma once

#include <string>
#include <string_view>

namespace kavrin::test {

enum class Coding {
  Gzip,
  Deflate
};  // Deflate: the zlib form that "Content-Encoding: deflate" names

std::string compress_body(std::string_view text, Coding coding);

// A gzip stream that never ends: `head` first, then `again` as often as wanted; each piece
// inflates to another mebibyte of zero bytes.
struct EndlessGzip {
  std::string head;
  std::string again;
};
EndlessGzip endless_gzip_of_zeros();

}  // namespace kavrin::test

// Compressed bodies for tests of content decoding (and of bodies that inflate a thousandfold).
//
//   std::string wire = test::compress_body(page, test::Coding::Gzip);
//   res.set_header("Content-Encoding", "gzip");
#pragma once

#include <cstdint>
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
// The same for any text that repeats itself: `again` inflates to `block` once more. `block` must
// be at least 32 KiB (the window), so that what `again` refers back to is always `block`.
EndlessGzip endless_gzip_of(std::string_view block);

// A gzip stream written piece by piece, for bodies too large to hold before they are
// compressed: only the compressed bytes are kept.
class GzipWriter {
 public:
  GzipWriter();
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;
  void add(std::string_view text);
  // The whole stream; the writer takes nothing more.
  std::string finish();

 private:
  struct State;
  State* state_;
};

// A zstd frame (RFC 8878) of `size` zero bytes written as run-length blocks: four bytes on the
// wire for every 128 KiB, so 4 GiB take 128 KiB. Built by hand: no zstd library is needed.
std::string zstd_of_zeros(uint64_t size);

}  // namespace kavrin::test

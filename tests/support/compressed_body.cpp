#include "support/compressed_body.h"

#include <zlib.h>

namespace kavrin::test {
namespace {

class Squeezer {
 public:
  explicit Squeezer(int window_bits) {
    deflateInit2(&z_, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY);
  }
  ~Squeezer() { deflateEnd(&z_); }

  std::string feed(std::string_view text, int flush) {
    std::string out(deflateBound(&z_, text.size()) + 64, '\0');
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z_.avail_in = static_cast<uInt>(text.size());
    z_.next_out = reinterpret_cast<Bytef*>(out.data());
    z_.avail_out = static_cast<uInt>(out.size());
    deflate(&z_, flush);
    out.resize(out.size() - z_.avail_out);
    return out;
  }

 private:
  z_stream z_{};
};

}  // namespace

std::string compress_body(std::string_view text, Coding coding) {
  return Squeezer(coding == Coding::Gzip ? 31 : 15).feed(text, Z_FINISH);
}

EndlessGzip endless_gzip_of_zeros() {
  const std::string zeros(1u << 20, '\0');
  Squeezer s(31);
  EndlessGzip g;
  g.head = s.feed(zeros, Z_SYNC_FLUSH);
  // Sync-flushed with only zeros behind it, this piece is valid after any piece of the stream.
  g.again = s.feed(zeros, Z_SYNC_FLUSH);
  return g;
}

}  // namespace kavrin::test

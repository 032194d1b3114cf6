#include "support/compressed_body.h"

#include <zlib.h>

#include <algorithm>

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
  return endless_gzip_of(std::string(1u << 20, '\0'));
}

EndlessGzip endless_gzip_of(std::string_view block) {
  Squeezer s(31);
  EndlessGzip g;
  g.head = s.feed(block, Z_SYNC_FLUSH);
  // Sync-flushed with only `block` in the window behind it, this piece is valid after the head
  // and after itself.
  g.again = s.feed(block, Z_SYNC_FLUSH);
  return g;
}

struct GzipWriter::State {
  z_stream z{};
  std::string out;

  // Takes all of `text`, keeping every byte deflate gives back; Z_FINISH runs to the end.
  void deflate_all(std::string_view text, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    char buffer[1 << 16];
    while (true) {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      int rc = deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
      if (rc == Z_STREAM_END || rc == Z_STREAM_ERROR) return;
      if (flush != Z_FINISH && z.avail_in == 0 && z.avail_out != 0) return;
    }
  }
};

GzipWriter::GzipWriter() : state_(new State) {
  deflateInit2(&state_->z, 1, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
}
GzipWriter::~GzipWriter() {
  deflateEnd(&state_->z);
  delete state_;
}

void GzipWriter::add(std::string_view text) {
  state_->deflate_all(text, Z_NO_FLUSH);
}

std::string GzipWriter::finish() {
  state_->deflate_all({}, Z_FINISH);
  return std::move(state_->out);
}

std::string zstd_of_zeros(uint64_t size) {
  constexpr uint32_t kBlock = 128u << 10;
  // Magic number; a descriptor with no content size, checksum or dictionary; a 128 KiB window.
  std::string out("\x28\xB5\x2F\xFD\x00\x38", 6);
  do {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size, kBlock));
    size -= n;
    // Block header: last-block bit, type 1 (run length), regenerated size; then the one byte.
    uint32_t header = (n << 3) | (1u << 1) | (size == 0 ? 1u : 0u);
    out += static_cast<char>(header & 0xFF);
    out += static_cast<char>((header >> 8) & 0xFF);
    out += static_cast<char>((header >> 16) & 0xFF);
    out += '\0';
  } while (size > 0);
  return out;
}

}  // namespace kavrin::test

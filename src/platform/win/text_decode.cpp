#include "platform/text_decode.h"

#include "base/utf8.h"
#include "platform/win/win_util.h"

namespace kavrin::platform {

namespace {

// GBK (code page 936) a character at a time: MultiByteToWideChar over the whole text turns a
// lead byte with a bad second byte into "?" and swallows that byte, even a line feed. Here a
// malformed byte becomes U+FFFD and the bytes after it are read as they are.
std::string decode_gbk(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    size_t len = 1;  // 0x80 is the euro sign; 0xFF is no character
    if (b >= 0x81 && b <= 0xFE && i + 1 < bytes.size()) {
      auto t = static_cast<unsigned char>(bytes[i + 1]);
      if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFE)) len = 2;
    }
    bool lone_lead = len == 1 && b != 0x80;
    wchar_t wide[2];
    int n = lone_lead ? 0
                      : ::MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes.data() + i,
                                              static_cast<int>(len), wide, 2);
    if (n > 0)
      out += win::narrow(std::wstring_view(wide, static_cast<size_t>(n)));
    else
      base::append_utf8(out, 0xFFFD);
    i += len;
  }
  return out;
}

}  // namespace

std::string decode_text(TextEncoding encoding, std::string_view bytes) {
  if (encoding == TextEncoding::Gbk) return decode_gbk(bytes);
  bool le = encoding == TextEncoding::Utf16Le;
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  auto unit = [&](size_t at) {
    auto b0 = static_cast<unsigned char>(bytes[at]), b1 = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<char16_t>(le ? (b0 | (b1 << 8)) : ((b0 << 8) | b1));
  };
  while (i + 1 < bytes.size()) {
    char16_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
      char16_t v = unit(i);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        i += 2;
        base::append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (v - 0xDC00));
        continue;
      }
    }
    base::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : char32_t(u));
  }
  if (i < bytes.size()) base::append_utf8(out, 0xFFFD);  // an odd byte at the end
  return out;
}

}  // namespace kavrin::platform

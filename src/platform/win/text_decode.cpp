#include "platform/text_decode.h"

#include "base/utf8.h"
#include "platform/win/win_util.h"

namespace kavrin::platform {

std::string decode_text(TextEncoding encoding, std::string_view bytes) {
  if (encoding == TextEncoding::Gbk) {
    // Code page 936 is GBK; MultiByteToWideChar puts U+FFFD for what it cannot map.
    if (bytes.empty()) return {};
    int n = ::MultiByteToWideChar(936, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return base::lossy_utf8(bytes);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(936, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return win::narrow(wide);
  }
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

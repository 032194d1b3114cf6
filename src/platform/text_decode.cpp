/*
 * Converts bytes to UTF-8 in two steps through ICU. A converter for the encoding decodes into
 * UTF-16, with a callback writing U+FFFD for each bad sequence, and the UTF-16 is then encoded as
 * UTF-8. Any ICU failure on the way falls back to lossy UTF-8 of the raw bytes.
 */
#include "platform/text_decode.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include "base/utf8.h"

namespace kavrin::platform {

namespace {

void to_u_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                      UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  *err = U_ZERO_ERROR;
  const UChar sub = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &sub, 1, 0, err);
}

const char* charset_name(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf16Le:
      return "UTF-16LE";
    case TextEncoding::Utf16Be:
      return "UTF-16BE";
    case TextEncoding::Gbk:
      break;
  }
  return "GBK";
}

}  // namespace

std::string decode_text(TextEncoding encoding, std::string_view bytes) {
  UErrorCode st = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(charset_name(encoding), &st);
  if (U_FAILURE(st)) return base::lossy_utf8(bytes);
  ucnv_setToUCallBack(cnv, to_u_replacement, nullptr, nullptr, nullptr, &st);
  // Each input byte yields at most one UTF-16 unit, so twice the byte count plus two leaves room.
  std::u16string wide(bytes.size() * 2 + 2, u'\0');
  st = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(cnv, wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &st);
  ucnv_close(cnv);
  if (U_FAILURE(st)) return base::lossy_utf8(bytes);
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair (two units) needs four,
  // so 3n+1 fits: 10 units need at most 30 bytes.
  std::string out(static_cast<size_t>(n) * 3 + 1, '\0');
  int32_t len = 0;
  st = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, wide.data(), n, 0xFFFD,
                     nullptr, &st);
  if (U_FAILURE(st)) return base::lossy_utf8(bytes);
  out.resize(static_cast<size_t>(len));
  return out;
}

}  // namespace kavrin::platform

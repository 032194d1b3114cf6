// Bytes in a legacy or UTF-16 encoding turned into UTF-8, for the output of child programs.
// ICU converts on Linux, the system's code pages on Windows.
#pragma once

#include <string>
#include <string_view>

namespace kavrin::platform {

enum class TextEncoding { Gbk, Utf16Le, Utf16Be };

// Never fails: a malformed sequence becomes U+FFFD.
std::string decode_text(TextEncoding encoding, std::string_view bytes);

}  // namespace kavrin::platform

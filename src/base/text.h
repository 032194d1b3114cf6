// Small text helpers shared by every area.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kavrin::base {

// The items with `sep` between them.
inline std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Whether a "+" may stand before the digits of `parse_u64`.
enum class PlusSign { Refused, Allowed };

// A whole decimal number of digits only (after an optional "+" where allowed), no blanks, within
// 64 bits; anything else is nothing.
inline std::optional<uint64_t> parse_u64(std::string_view s, PlusSign plus = PlusSign::Refused) {
  if (plus == PlusSign::Allowed && !s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Calls `f` with each line: split at LF, a CR before the LF dropped, no empty last line after
// a final LF. When `f` returns bool, false stops the walk.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if constexpr (std::is_same_v<std::invoke_result_t<F&, std::string_view>, bool>) {
      if (!f(line)) return;
    } else {
      f(line);
    }
    if (nl == std::string_view::npos) return;
    start = nl + 1;
  }
}

}  // namespace kavrin::base

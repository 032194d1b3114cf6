/*
 * Parses option values without locale-dependent routines. Unsigned integers are read digit by
 * digit with an overflow check. Floats are first screened character by character and then read
 * with std::from_chars, which ignores the locale. Both functions return nullopt on failure and,
 * when given an error pointer, store the message shown in the usage error.
 */
#include "cli/value_parse.h"

#include <charconv>
#include <cmath>

namespace kavrin::cli {

std::optional<uint64_t> parse_unsigned(std::string_view text, std::string* error) {
  auto fail = [&](const char* why) -> std::optional<uint64_t> {
    if (error) *error = why;
    return std::nullopt;
  };
  std::string_view digits = text;
  // After dropping one plus sign, "+" alone is empty and reports an invalid digit, while ""
  // reports the empty-string message.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty())
    return fail(text.empty() ? "cannot parse integer from empty string"
                             : "invalid digit found in string");
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Checks before multiplying, so nothing wraps: 18446744073709551615 is accepted, and
    // 18446744073709551616 fails at its last digit.
    if (value > (UINT64_MAX - d) / 10) return fail("number too large to fit in target type");
    value = value * 10 + d;
  }
  return value;
}

std::optional<double> parse_float(std::string_view text, std::string* error) {
  auto fail = [&]() -> std::optional<double> {
    if (error) *error = "invalid float literal";
    return std::nullopt;
  };
  std::string_view body = text;
  bool negative = false;
  // The sign is removed here and applied after parsing, because from_chars does not accept a
  // leading plus.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // from_chars also reads "inf", "nan" and their spellings; only plain decimals count here.
  if (body.empty()) return fail();
  bool digit_seen = false;
  for (char c : body) {
    if (c >= '0' && c <= '9') {
      digit_seen = true;
    } else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') {
      return fail();
    }
  }
  // The body must start with a digit or a point, so "e5" and "-+1" fail, and it must contain a
  // digit, so "." fails.
  if (!digit_seen || !((body.front() >= '0' && body.front() <= '9') || body.front() == '.'))
    return fail();
  double value = 0;
  auto [ptr, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // Trailing text such as "1.5e" or "1..2" leaves ptr short of the end and fails, and "1e999"
  // fails through ec or the finite check.
  if (ec != std::errc() || ptr != body.data() + body.size() || !std::isfinite(value)) return fail();
  return negative ? -value : value;
}

}  // namespace kavrin::cli

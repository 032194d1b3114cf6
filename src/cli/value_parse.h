// Typed option values, parsed the same way whatever the process locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavrin::cli {

// Decimal digits with an optional leading "+"; nothing else, no overflow.
// On failure `error` holds the reason shown in the usage error.
std::optional<uint64_t> parse_unsigned(std::string_view text, std::string* error = nullptr);
// Decimal syntax with optional sign, fraction and exponent; inf and nan are refused.
std::optional<double> parse_float(std::string_view text, std::string* error = nullptr);

}  // namespace kavrin::cli

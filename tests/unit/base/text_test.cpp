#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

using namespace kavrin::base;

// One decimal reader serves config values, version pieces, Retry-After and the environment's
// knobs: digits only, a "+" only where asked for, and nothing past 64 bits.
TEST(ParseU64, DigitsOnlyWithinSixtyFourBits) {
  struct Case {
    const char* text;
    PlusSign plus;
    std::optional<uint64_t> want;
  };
  const Case cases[] = {
      {"0", PlusSign::Refused, 0},
      {"007", PlusSign::Refused, 7},
      {"18446744073709551615", PlusSign::Refused, UINT64_MAX},
      {"18446744073709551616", PlusSign::Refused, std::nullopt},
      {"99999999999999999999", PlusSign::Refused, std::nullopt},
      {"+5", PlusSign::Refused, std::nullopt},
      {"+5", PlusSign::Allowed, 5},
      {"+", PlusSign::Allowed, std::nullopt},
      {"", PlusSign::Allowed, std::nullopt},
      {"-1", PlusSign::Allowed, std::nullopt},
      {" 1", PlusSign::Allowed, std::nullopt},
      {"1 ", PlusSign::Refused, std::nullopt},
      {"1e3", PlusSign::Refused, std::nullopt},
      {"0x10", PlusSign::Refused, std::nullopt},
      {"١٢", PlusSign::Refused, std::nullopt},  // Arabic-Indic digits are not ASCII digits
  };
  for (const Case& c : cases) EXPECT_EQ(parse_u64(c.text, c.plus), c.want) << '"' << c.text << '"';
}

/*
 * Table tests for the two value parsers. parse_unsigned takes only an optional single plus sign
 * and ASCII decimal digits that fit in 64 bits. parse_float reads decimal text with a point,
 * whatever LC_NUMERIC is, and refuses non-finite or out-of-range results.
 */
#include "cli/value_parse.h"

#include <gtest/gtest.h>

#include <clocale>

namespace kavrin::cli {
namespace {

TEST(ValueParse, Unsigned) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},     {"+3", 3},
      {"010", 10},  {"18446744073709551615", UINT64_MAX},
      {"", {}},     {"+", {}},
      {"-1", {}},   {"-0", {}},
      {"0x10", {}}, {" 5", {}},
      {"5 ", {}},   {"1_000", {}},
      {"++1", {}},  {"18446744073709551616", {}},
      {"１", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_unsigned(c.text), c.value) << c.text;
}

TEST(ValueParse, FloatIsLocaleIndependentAndFinite) {
  // A decimal comma locale must not change how "0.5" reads.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"0.5", 0.5}, {"+2", 2.0},      {"-1.5", -1.5}, {"1e3", 1000.0}, {".5", 0.5},
      {"5.", 5.0},  {"1E-2", 0.01},   {"abc", {}},    {"inf", {}},     {"-inf", {}},
      {"nan", {}},  {"infinity", {}}, {"", {}},       {" 1", {}},      {"1 ", {}},
      {"0x10", {}}, {"1e999", {}},    {"1,5", {}},    {"--1", {}},     {"e5", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_float(c.text), c.value) << c.text;
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
}  // namespace kavrin::cli

/*
 * Tests parse_model_params, which reads a JSON file of temperature, top_p and max_tokens into a
 * ModelParams holding 32-bit floats. Accepted files show that nulls and unknown keys count as
 * absent. Refused files check the messages for out-of-range values, for an object with no usable
 * key, and for JSON errors that name the path. Further tests cover format_f32 output and the
 * process-wide override slot.
 */
#include "config/model_params.h"

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace kavrin::config {
namespace {

using test::TempDir;

TEST(ModelParams, AcceptedFiles) {
  struct Case {
    std::string text;
    ModelParams want;
  };
  // Integers are accepted for the float fields, white space around the object is allowed, and only
  // the three known keys are read.
  const Case cases[] = {
      {"{\"temperature\": 0.7, \"top_p\": 0.9, \"max_tokens\": 4096}", {0.7f, 0.9f, 4096}},
      {"{\"max_tokens\": 0}", {.max_tokens = 0}},
      {"{\"temperature\": 2}", {.temperature = 2.0f}},
      {"{\"temperature\": 0, \"top_p\": null, \"other\": [1]}", {.temperature = 0.0f}},
      {" {\"top_p\": 1.0}\n", {.top_p = 1.0f}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto path = tmp.write("m.json", c.text);
    auto r = parse_model_params(path.string());
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.text;
  }
  // The values travel as 32-bit floats.
  TempDir tmp;
  auto r = parse_model_params(tmp.write("m.json", "{\"temperature\": 0.7}").string());
  EXPECT_EQ(*r->temperature, 0.7f);
  // 0.7f widened to double is 0.699999988079071, which shows the value is kept as a float and not
  // as a double.
  EXPECT_NEAR(static_cast<double>(*r->temperature), 0.699999988079071, 1e-15);
}

TEST(ModelParams, RefusedFiles) {
  struct Case {
    std::string text;
    std::string error_start;  // "{path}" stands for the path
  };
  // The ranges include their ends, since 2 and 1.0 are accepted above. When both fields are out of
  // range, temperature is reported. A leading BOM, duplicate keys, trailing content, a float or
  // negative max_tokens, and string values all fail as JSON errors.
  const Case cases[] = {
      {"{\"temperature\": 2.5}", "temperature 超出范围 0.0–2.0: 2.5"},
      {"{\"top_p\": -0.5}", "top_p 超出范围 0.0–1.0: -0.5"},
      {"{\"top_p\": 3}", "top_p 超出范围 0.0–1.0: 3"},
      {"{\"temperature\": 3, \"top_p\": 7}", "temperature 超出范围 0.0–2.0: 3"},
      {"{}", "模型配置 {path} 无可用键（支持 temperature / top_p / max_tokens）"},
      {"{\"temperature\": null}",
       "模型配置 {path} 无可用键（支持 temperature / top_p / max_tokens）"},
      {"{\"seed\": 1}", "模型配置 {path} 无可用键（支持 temperature / top_p / max_tokens）"},
      {"{\"max_tokens\": 4096.0}", "模型配置 JSON 解析失败 {path}: invalid type: floating point"},
      {"{\"max_tokens\": -1}", "模型配置 JSON 解析失败 {path}: invalid value: integer `-1`"},
      {"{\"top_p\": 0.5, \"top_p\": 0.5}",
       "模型配置 JSON 解析失败 {path}: duplicate field `top_p`"},
      {"\xEF\xBB\xBF{\"top_p\": 0.5}", "模型配置 JSON 解析失败 {path}: "},
      {"{\"top_p\": 0.5} {}", "模型配置 JSON 解析失败 {path}: trailing characters"},
      {"{\"temperature\": \"0.5\"}", "模型配置 JSON 解析失败 {path}: invalid type: string"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto path = tmp.write("m.json", c.text).string();
    auto r = parse_model_params(path);
    ASSERT_FALSE(r.ok()) << c.text;
    std::string want = c.error_start;
    // "{path}" is six characters long and is replaced by the real temporary path.
    if (auto at = want.find("{path}"); at != std::string::npos) want.replace(at, 6, path);
    EXPECT_EQ(r.error().message().substr(0, want.size()), want) << r.error().message();
    // Range messages must match in full, while the others are checked only by their start, since
    // parser detail follows.
    if (want.find("范围") != std::string::npos) {
      EXPECT_EQ(r.error().message(), want);
    }
  }
}

TEST(ModelParams, AMissingFileNamesThePathAsTyped) {
  auto r = parse_model_params("no/such/params.json");
  ASSERT_FALSE(r.ok());
  // The path is echoed exactly as it was passed, followed by the OS error text and its code.
  EXPECT_EQ(r.error().message(),
            "读取模型配置失败 no/such/params.json: No such file or directory (os error 2)");
}

TEST(ModelParams, ShortestFormWithoutExponent) {
  // Output is the shortest form that reads back to the same float, with no trailing ".0" and never
  // an exponent. 1e20 therefore comes out as 21 digits.
  EXPECT_EQ(format_f32(2.5f), "2.5");
  EXPECT_EQ(format_f32(3.0f), "3");
  EXPECT_EQ(format_f32(-0.5f), "-0.5");
  EXPECT_EQ(format_f32(0.7f), "0.7");
  EXPECT_EQ(format_f32(1e20f), "100000000000000000000");
  EXPECT_EQ(format_f32(1e-7f), "0.0000001");
  EXPECT_EQ(format_f32(-1234.5f), "-1234.5");
  EXPECT_EQ(format_f32(0.0f), "0");
}

TEST(ModelParams, TheOverrideSlot) {
  // The slot must still be empty here, so no earlier test in this process may set it. Each set
  // replaces the whole value: max_tokens 5 is gone once temperature is set.
  EXPECT_EQ(model_params_override(), std::nullopt);
  set_model_params_override({.max_tokens = 5});
  EXPECT_EQ(model_params_override(), (ModelParams{.max_tokens = 5}));
  set_model_params_override({.temperature = 1.0f});
  EXPECT_EQ(model_params_override(), (ModelParams{.temperature = 1.0f}));
}

}  // namespace
}  // namespace kavrin::config

/*
 * Loads the --model-config JSON file, checks it and keeps the result in a process-wide slot.
 * parse_model_params reads the bytes and rejects invalid UTF-8. It maps the object onto
 * ModelParams through parse_raw, then requires at least one value and checks the ranges. The
 * caller stores the result with set_model_params_override, and readers get copies back through
 * model_params_override.
 */
#include "config/model_params.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "base/json.h"
#include "base/path_text.h"
#include "base/utf8.h"
#include "config/guarded_slot.h"
#include "platform/fs.h"

namespace kavrin::config {
namespace {

using base::Error;
using base::JsonReader;
using base::Result;

// A function-local static, so the slot is built on first use and shared by the setter and getter
// below.
GuardedSlot<ModelParams>& params_slot() {
  static GuardedSlot<ModelParams> slot;
  return slot;
}

// JSON null yields an empty optional ("not given"). Any number is read as a double and narrowed to
// float.
Result<std::optional<float>> read_f32(JsonReader& r) {
  if (KV_TRY(r.read_null())) return std::optional<float>();
  double d = KV_TRY(r.read_f64("f32"));
  return std::optional<float>(static_cast<float>(d));
}

Result<ModelParams> parse_raw(std::string_view text) {
  JsonReader r(text);
  ModelParams p;
  KV_TRY_VOID(r.begin_object("struct Raw"));
  // The callback gets the position of the matched name in this list: 0 is temperature, 1 is top_p,
  // and anything else is max_tokens, which is null or an unsigned integer.
  KV_TRY(base::read_record_fields(r, {"temperature", "top_p", "max_tokens"},
                                  [&](size_t i) -> Result<void> {
                                    if (i == 0) {
                                      p.temperature = KV_TRY(read_f32(r));
                                    } else if (i == 1) {
                                      p.top_p = KV_TRY(read_f32(r));
                                    } else if (KV_TRY(r.read_null())) {
                                      p.max_tokens.reset();
                                    } else {
                                      p.max_tokens = KV_TRY(r.read_u64("u64"));
                                    }
                                    return base::ok();
                                  }));
  KV_TRY_VOID(r.finish());
  return p;
}

}  // namespace

std::string format_f32(float value) {
  char buf[64];
  // Shortest round-trip digits, then laid out without an exponent.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  size_t e = sci.find('e');
  if (e == std::string_view::npos) return std::string(sci);  // inf, nan
  std::string out;
  std::string_view mant = sci.substr(0, e);
  if (!mant.empty() && mant[0] == '-') {
    out = "-";
    mant.remove_prefix(1);
  }
  std::string digits;
  for (char ch : mant) {
    if (ch != '.') digits += ch;
  }
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  int point = exp + 1;  // digits before the decimal point
  // Worked example: 2.5f prints as "2.5e+00", giving digits "25" and point 1, so the result is
  // "2.5". 0.05f prints as "5e-02", giving point -1, so the result is "0.05". 1500.0f prints as
  // "1.5e+03", giving point 4, so the result is "1500".
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." +
           digits.substr(static_cast<size_t>(point));
  }
  return out;
}

Result<ModelParams> parse_model_params(std::string_view path) {
  std::string shown(path);
  auto text = platform::read_file(base::path_from_text(shown));
  if (!text.ok()) {
    return Error("读取模型配置失败 " + shown + ": " + text.error().message());
  }
  if (!base::is_valid_utf8(*text)) {
    return Error("读取模型配置失败 " + shown + ": stream did not contain valid UTF-8");
  }
  auto parsed = parse_raw(*text);
  if (!parsed.ok()) {
    return Error("模型配置 JSON 解析失败 " + shown + ": " + parsed.error().message());
  }
  ModelParams p = std::move(parsed).value();
  // A file whose three keys are all absent or null would change nothing, so it is rejected.
  if (!p.temperature && !p.top_p && !p.max_tokens) {
    return Error("模型配置 " + shown + " 无可用键（支持 temperature / top_p / max_tokens）");
  }
  // The range test is negated so that NaN, which fails every comparison, is also reported as out
  // of range.
  if (p.temperature && !(*p.temperature >= 0.0f && *p.temperature <= 2.0f)) {
    return Error("temperature 超出范围 0.0–2.0: " + format_f32(*p.temperature));
  }
  if (p.top_p && !(*p.top_p >= 0.0f && *p.top_p <= 1.0f)) {
    return Error("top_p 超出范围 0.0–1.0: " + format_f32(*p.top_p));
  }
  return p;
}

void set_model_params_override(ModelParams params) {
  // Once a throwing copy has broken the slot, this store is dropped and model_params_override
  // returns nullopt.
  params_slot().store(std::move(params));
}

std::optional<ModelParams> model_params_override() {
  return params_slot().load();
}

}  // namespace kavrin::config

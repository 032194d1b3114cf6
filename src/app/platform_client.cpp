/*
 * Reads from the platform API: each request is one bearer-token GET through get_data, which checks
 * the token, sends the request, requires a 2xx status and a top-level object, and returns its
 * "data" member. get_suite first refuses slugs that could leave the suite path, then decodes the
 * data into a SuiteDetail. The decoding helpers accept a record as an object (by member name) or
 * an array (by position) and report failures in type-error and missing-field wording.
 * run_agent_by_name percent-encodes its query values. The client keeps only its base address,
 * token and HTTP client pointer between calls.
 */
#include "app/platform_client.h"

#include <limits>

#include "base/log.h"
#include "base/terminal_text.h"
#include "base/utf8.h"
#include "config/config_migrate.h"
#include "net/http.h"
#include "platform/env.h"

namespace kavrin::app {

namespace {

constexpr const char* kTarget = "kavrin::mcp";
// An API reply is a small JSON document; anything far larger is refused rather than held.
constexpr size_t kBodyLimit = 32u << 20;

// Type errors in the reader's words: "invalid type: integer `5`, expected a string".
base::Error invalid_type(const base::Json& v, std::string_view expected) {
  return base::Error("invalid type: " + base::describe_json_value(v) + ", expected " +
                     std::string(expected));
}

// No conversion: a number or null is a type error.
base::Result<std::string> as_string(const base::Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

// An absent member (null pointer) and a JSON null both give an empty optional; any other
// non-string is an error.
base::Result<std::optional<std::string>> as_opt_string(const base::Json* v) {
  if (!v || v->is_null()) return std::optional<std::string>();
  return std::optional<std::string>(KV_TRY(as_string(*v)));
}

// Non-negative signed integers are accepted too; -1 or 1.5 is an error.
base::Result<uint64_t> as_u64(const base::Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0)
    return static_cast<uint64_t>(v.get<int64_t>());
  return invalid_type(v, "u64");
}

// An unsigned value above INT64_MAX, such as 2^63, is refused rather than wrapped.
base::Result<int64_t> as_i64(const base::Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
    return static_cast<int64_t>(v.get<uint64_t>());
  return invalid_type(v, "i64");
}

// The member values of a record given as an object (by name) or as an array (by position,
// exactly `names.size()` values).
base::Result<std::vector<const base::Json*>> record_members(
    const base::Json& v, std::initializer_list<std::string_view> names, std::string_view what) {
  std::vector<const base::Json*> out;
  // Object form: a missing name leaves nullptr at its position for required or as_opt_string to
  // judge; extra members are ignored.
  if (v.is_object()) {
    for (std::string_view n : names) {
      auto it = v.find(std::string(n));
      out.push_back(it == v.end() ? nullptr : &*it);
    }
    return out;
  }
  if (v.is_array()) {
    // Array form needs exactly one value per name: six values for the seven SuiteStep names give
    // "invalid length 6, expected struct SuiteStep with 7 elements".
    if (v.size() != names.size())
      return base::Error("invalid length " + std::to_string(v.size()) + ", expected " +
                         std::string(what) + " with " + std::to_string(names.size()) + " elements");
    for (const auto& e : v) out.push_back(&e);
    return out;
  }
  return invalid_type(v, std::string(what));
}

// Turns an absent member into "missing field `name`"; a present JSON null passes here and fails in
// the type check.
base::Result<const base::Json*> required(const base::Json* v, std::string_view name) {
  if (!v) return base::Error("missing field `" + std::string(name) + "`");
  return v;
}

base::Result<SuiteStep> step_from_json(const base::Json& v) {
  auto m = KV_TRY(record_members(v,
                                 {"position", "step_title", "prompt_type", "prompt_id",
                                  "title_snapshot", "content_preview", "content"},
                                 "struct SuiteStep"));
  SuiteStep s;
  // Members are read in declaration order, so the first failure is the one reported.
  s.position = KV_TRY(as_i64(*KV_TRY(required(m[0], "position"))));
  s.step_title = KV_TRY(as_string(*KV_TRY(required(m[1], "step_title"))));
  s.prompt_type = KV_TRY(as_string(*KV_TRY(required(m[2], "prompt_type"))));
  s.prompt_id = KV_TRY(as_opt_string(m[3]));
  s.title_snapshot = KV_TRY(as_string(*KV_TRY(required(m[4], "title_snapshot"))));
  s.content_preview = KV_TRY(as_string(*KV_TRY(required(m[5], "content_preview"))));
  s.content = KV_TRY(as_string(*KV_TRY(required(m[6], "content"))));
  return s;
}

// A slug goes into the path verbatim: one that could leave the suite path (another endpoint
// would receive the bearer token) is refused before anything is sent.
base::Result<void> check_slug(const std::string& slug) {
  // Two dots anywhere are refused, even inside a name such as "a..b".
  bool bad = slug.find("..") != std::string::npos;
  size_t i = 0;
  while (!bad && i < slug.size()) {
    char c = slug[i];
    // The raw byte is tested first; these ASCII characters can never be part of a multi-byte UTF-8
    // sequence.
    if (c == '/' || c == '?' || c == '#' || c == '%') bad = true;
    // next_code_point advances i, which is what moves the loop forward.
    char32_t cp = base::next_code_point(slug, i);
    // Refuses C0 controls, DEL, C1 controls and any Unicode white space, so "a b" fails on the
    // blank.
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || base::is_unicode_white_space(cp))
      bad = true;
  }
  if (bad)
    return base::Error("invalid slug `" + base::strip_terminal_controls(slug) +
                       "`: it must not hold /, ?, #, %, .., white space or control characters");
  return base::ok();
}

}  // namespace

base::Result<SuiteDetail> suite_detail_from_json(const base::Json& data) {
  auto m = KV_TRY(record_members(
      data, {"id", "title", "description", "tags", "step_count", "steps"}, "struct SuiteDetail"));
  SuiteDetail d;
  d.id = KV_TRY(as_string(*KV_TRY(required(m[0], "id"))));
  d.title = KV_TRY(as_string(*KV_TRY(required(m[1], "title"))));
  d.description = KV_TRY(as_opt_string(m[2]));
  // Tags absent or null leave the optional empty; an array must hold only strings.
  if (m[3] && !m[3]->is_null()) {
    if (!m[3]->is_array()) return invalid_type(*m[3], "a sequence");
    std::vector<std::string> tags;
    for (const auto& t : *m[3]) tags.push_back(KV_TRY(as_string(t)));
    d.tags = std::move(tags);
  }
  // step_count is taken as given and never compared with the number of steps.
  d.step_count = KV_TRY(as_u64(*KV_TRY(required(m[4], "step_count"))));
  const base::Json& steps = *KV_TRY(required(m[5], "steps"));
  if (!steps.is_array()) return invalid_type(steps, "a sequence");
  // One malformed step fails the whole suite.
  for (const auto& s : steps) d.steps.push_back(KV_TRY(step_from_json(s)));
  return d;
}

std::string encode_query_value(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Bytes are read unsigned so bytes at 0x80 and above index the table correctly: 0xE4 gives
  // "%E4", "a&b" gives "a%26b".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      // A space becomes "%20", never "+", and "+" itself becomes "%2B".
      out += "%20";
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

PlatformClient platform_client_new(const std::string& api_base,
                                   const std::optional<std::string>& api_token,
                                   net::HttpClient* http) {
  std::string base;
  if (auto canonical = config::is_legacy_platform_api_base(api_base)) {
    base = *canonical;
  } else {
    base = std::string(base::trim(api_base));
    while (!base.empty() && base.back() == '/') base.pop_back();
  }
  std::optional<std::string> token = api_token;
  // The environment's token wins, as `login` promises when it finds one.
  if (auto env = platform::env_var_unicode("KAVRIN_API_TOKEN"); env && !env->empty()) token = env;
  return PlatformClient(std::move(base), std::move(token), http);
}

base::Result<SuiteDetail> PlatformClient::get_suite(const std::string& slug) {
  KLOG_INFO(kTarget, "mcp get_suite", {"slug", slug});
  // The slug is checked before get_data, so the token is never sent for a refused slug.
  KV_TRY_VOID(check_slug(slug));
  base::Json data = KV_TRY(get_data("/api/v1/task-suites/" + slug));
  // Decoding errors gain a prefix; the data itself is not echoed.
  auto suite = suite_detail_from_json(data);
  if (!suite.ok())
    return base::Error("failed to deserialize API response: " + suite.error().message());
  return suite;
}

base::Result<base::Json> PlatformClient::run_agent_by_name(
    const std::string& name, const std::optional<std::string>& context) {
  KLOG_INFO(kTarget, "mcp run_agent_by_name", {"name", name});
  std::string path = "/api/v1/task-agents/run?name=" + encode_query_value(name);
  // Appended whenever a context is given, even an empty one, as "&context=".
  if (context) path += "&context=" + encode_query_value(*context);
  return get_data(path);
}

base::Result<base::Json> PlatformClient::get_data(const std::string& path) {
  // A missing token fails before any connection is made.
  if (!token_) return base::Error("not authenticated — run `kavrin login` first");
  // A token holding a control character is refused before it is put into the header.
  if (!net::is_valid_header_value(*token_))
    return base::Error("invalid token: it holds a control character");
  net::HttpClient* http = http_;
  // Without an injected client the process-wide one is loaded on the first call.
  if (!http) http = KV_TRY(net::http_client());
  net::HttpRequest req;
  req.url = base_url_ + path;
  req.headers.push_back({"Authorization", "Bearer " + *token_});
  req.connect_timeout = std::chrono::seconds(10);
  req.idle_timeout = std::chrono::seconds(30);
  req.https_redirects_only = true;
  // Bodies longer than kBodyLimit are refused rather than held.
  auto r = net::fetch(*http, std::move(req), kBodyLimit);
  if (!r.ok()) return base::Error(r.error.description);
  const net::FetchedResponse& resp = *r.value;
  // Every status outside 200 to 299 is an error carrying the status and the raw body.
  if (resp.status < 200 || resp.status > 299)
    return base::Error("API error " + std::to_string(resp.status) + ": " + resp.body);
  auto doc = base::parse_json(resp.body);
  if (!doc.ok())
    return base::Error("failed to parse API response: " + doc.error().message() +
                       " — body: " + resp.body);
  // "data" may hold any JSON value, null included; only its presence is checked.
  if (!doc->is_object() || !doc->contains("data"))
    return base::Error("API response missing 'data' field: " + resp.body);
  return (*doc)["data"];
}

}  // namespace kavrin::app

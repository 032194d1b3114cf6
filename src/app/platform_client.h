// The client of the Tarnwhistle platform API: task suites by slug and remote-agent run plans by
// name, one bearer-token GET each, the payload in "data". No state between calls, no retry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace kavrin::net {
class HttpClient;
}

namespace kavrin::app {

struct SuiteStep {
  int64_t position = 0;
  std::string step_title;
  std::string prompt_type;
  std::optional<std::string> prompt_id;
  std::string title_snapshot;
  std::string content_preview;
  std::string content;
};

struct SuiteDetail {
  std::string id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> tags;
  uint64_t step_count = 0;
  std::vector<SuiteStep> steps;
};

// Reads a suite (object or six-value array form); errors in the JSON reader's words.
base::Result<SuiteDetail> suite_detail_from_json(const base::Json& data);

// Percent-encoding of a query value: letters, digits and "-._~" stay, a space is "%20",
// every other byte "%XX".
std::string encode_query_value(std::string_view text);

class PlatformClient {
 public:
  // `http` may be null: the process-wide client is then loaded on the first call.
  PlatformClient(std::string base_url, std::optional<std::string> token,
                 net::HttpClient* http = nullptr)
      : base_url_(std::move(base_url)), token_(std::move(token)), http_(http) {}

  const std::string& base_url() const { return base_url_; }
  bool has_token() const { return token_.has_value(); }

  base::Result<SuiteDetail> get_suite(const std::string& slug);
  base::Result<base::Json> run_agent_by_name(const std::string& name,
                                             const std::optional<std::string>& context = {});

 private:
  base::Result<base::Json> get_data(const std::string& path);

  std::string base_url_;
  std::optional<std::string> token_;
  net::HttpClient* http_;
};

// The base normalised (legacy addresses replaced, white space and trailing "/" removed); the
// token from KAVRIN_API_TOKEN when set and not empty, else `api_token`.
PlatformClient platform_client_new(const std::string& api_base,
                                   const std::optional<std::string>& api_token,
                                   net::HttpClient* http = nullptr);

}  // namespace kavrin::app

/*
 * Decides how a request reaches its service. It maps two DeepSeek model names to one, picks the
 * Responses API by base URL and model, and builds the endpoint URL. It also holds a process-wide
 * thinking flag.
 */
#include "llm/service_choice.h"

#include <atomic>

#include "base/utf8.h"

namespace kavrin::llm {

namespace {
// Atomic, so one thread can set the flag while request threads read it, without a lock.
std::atomic<bool> g_thinking{false};
}

std::string resolve_model_alias(std::string_view model) {
  if (model == "deepseek-chat" || model == "deepseek-reasoner") return "deepseek-v4-flash";
  return std::string(model);
}

bool uses_responses_api(std::string_view base_url, std::string_view model) {
  std::string base = base::ascii_lower(base_url);
  if (base.find(OPENAI_DOMAIN) != std::string::npos) return true;
  // Example: "deepseek-chat" resolves to "deepseek-v4-flash", so with a DeepSeek base it uses
  // Responses, provided the alias is resolved first, as stream_request does.
  return base.find(DEEPSEEK_DOMAIN) != std::string::npos &&
         base::ascii_lower(model).find("v4-flash") != std::string::npos;
}

// Every trailing slash is dropped, so a base ending in "v1//" gives "v1/responses".
std::string endpoint_url(std::string_view base_url, bool responses) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string url(base_url);
  url += responses ? "/responses" : "/chat/completions";
  return url;
}

void set_thinking_enabled(bool enabled) {
  g_thinking.store(enabled);
}
bool thinking_enabled() {
  return g_thinking.load();
}

std::optional<std::string> thinking_switch(std::string_view base_url, std::string_view model) {
  // The model test here is case-sensitive, unlike the base URL, which is lowercased.
  bool deepseek = base::ascii_lower(base_url).find(DEEPSEEK_DOMAIN) != std::string::npos ||
                  base::starts_with(model, "deepseek-");
  if (!deepseek) return std::nullopt;
  return std::string(thinking_enabled() ? "enabled" : "disabled");
}

}  // namespace kavrin::llm

// Which service a request addresses and how: model-name aliases, the wire API, the endpoint
// URL, and the process-wide thinking flag with the switch value it gives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavrin::llm {

// Registrable domains of the DeepSeek and OpenAI API services, lower case.
inline constexpr std::string_view DEEPSEEK_DOMAIN = "deepseek.com";
inline constexpr std::string_view OPENAI_DOMAIN = "openai.com";

// "deepseek-chat" and "deepseek-reasoner" (exactly) become "deepseek-v4-flash".
std::string resolve_model_alias(std::string_view model);

// True for the Responses API: a base URL holding OPENAI_DOMAIN, or DEEPSEEK_DOMAIN with a
// model name holding "v4-flash" (both compared in ASCII lower case).
bool uses_responses_api(std::string_view base_url, std::string_view model);

// The base URL without trailing "/" followed by "/chat/completions" or "/responses".
std::string endpoint_url(std::string_view base_url, bool responses);

void set_thinking_enabled(bool enabled);
bool thinking_enabled();

// "enabled"/"disabled" by the thinking flag for DeepSeek services (base URL holding
// DEEPSEEK_DOMAIN, or a model name beginning with "deepseek-"); nothing otherwise.
std::optional<std::string> thinking_switch(std::string_view base_url, std::string_view model);

}  // namespace kavrin::llm

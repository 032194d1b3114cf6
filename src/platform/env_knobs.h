// The environment variables that shorten limits or point Kavrin at stand-ins, for tests and for
// diagnosing a machine. Each is named in code only here (the code that uses one reads it where it
// is used, through its constant below), so this list is whole.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace kavrin::platform {

// Limits, in milliseconds.
inline constexpr std::string_view kConfirmationTimeoutMs = "KAVRIN_CONFIRMATION_TIMEOUT_MS";
inline constexpr std::string_view kStatusLineTimeoutMs = "KAVRIN_STATUSLINE_TIMEOUT_MS";
inline constexpr std::string_view kMcpStatusTimeoutMs = "KAVRIN_MCP_STATUS_TIMEOUT_MS";
inline constexpr std::string_view kMcpConnectTimeoutMs = "KAVRIN_MCP_CONNECT_TIMEOUT_MS";
inline constexpr std::string_view kMcpListTimeoutMs = "KAVRIN_MCP_LIST_TIMEOUT_MS";
inline constexpr std::string_view kMcpCallTimeoutMs = "KAVRIN_MCP_CALL_TIMEOUT_MS";
inline constexpr std::string_view kSearchTimeoutMs = "KAVRIN_SEARCH_TIMEOUT_MS";
inline constexpr std::string_view kHookTimeoutMs = "KAVRIN_HOOK_TIMEOUT_MS";

// Stand-ins: search result pages ("name=url" words), a DevTools port to attach to, the folder
// the modules are loaded from, an https:// mirror of the release downloads.
inline constexpr std::string_view kTestSearchBases = "KAVRIN_TEST_SEARCH_BASES";
inline constexpr std::string_view kTestCdpPort = "KAVRIN_TEST_CDP_PORT";
inline constexpr std::string_view kModuleDir = "KAVRIN_MODULE_DIR";
inline constexpr std::string_view kDownloadsBase = "KAVRIN_DOWNLOADS_BASE";
// A file whose appearance lets a resumed session's long texts be read back: a test holds the
// reading open (a minute at most) to see what the chat does meanwhile.
inline constexpr std::string_view kTestReadBackGate = "KAVRIN_TEST_READ_BACK_GATE";

// A limit from one of the variables above: a positive whole number of milliseconds, at most a
// day; nullopt when unset or anything else.
std::optional<std::chrono::milliseconds> env_millis(std::string_view name);

// A port number 1–65535 from `name`; nullopt when unset or anything else.
std::optional<unsigned short> env_port(std::string_view name);

// The folder of KAVRIN_MODULE_DIR: nullopt when unset or empty; an error when it is not an
// absolute path, since a relative one would be taken from the work dir, a repository's folder
// whose library would then run inside Kavrin.
base::Result<std::optional<std::filesystem::path>> env_module_dir();

}  // namespace kavrin::platform

/*
 * Connects to an MCP server and sends the few requests this client needs. open_mcp_client picks a
 * stdio or HTTP transport from the profile, wraps it in an McpSession and runs initialize before
 * returning the client. Clients it returns have therefore agreed a protocol version. initialize
 * checks the server's version against a fixed list, gives it to the transport, then sends the
 * initialized notification. list_all_tools follows page cursors to gather every named tool, and
 * call_tool returns the server's result object as it came.
 */
#include "mcp/client.h"

#include <algorithm>
#include <array>
#include <set>

#include "base/log.h"
#include "base/path_text.h"
#include "base/utf8.h"
#include "mcp/header_check.h"
#include "mcp/http_transport.h"
#include "mcp/stdio_command.h"
#include "mcp/stdio_transport.h"
#include "platform/env.h"

namespace kavrin::mcp {

namespace {

// The version the server answers must equal one of these exactly. The client offers
// kMcpProtocolVersion but accepts any listed one.
constexpr std::array<std::string_view, 4> kSupportedVersions = {"2025-11-25", "2025-06-18",
                                                                "2025-03-26", "2024-11-05"};

}  // namespace

base::Result<void> McpClient::initialize(Clock::time_point deadline,
                                         const std::function<bool()>& cancelled) {
  base::Json params = {{"protocolVersion", kMcpProtocolVersion},
                       {"capabilities", base::Json::object()},
                       {"clientInfo", {{"name", kMcpClientName}, {"version", kMcpClientVersion}}}};
  base::Json result =
      KV_TRY(session_->request("initialize", std::move(params), deadline, cancelled));
  if (!result.is_object()) return base::Error("the server's initialize answer is not an object");
  auto pv = result.find("protocolVersion");
  if (pv == result.end() || !pv->is_string())
    return base::Error("the server's initialize answer names no protocol version");
  const std::string& version = pv->get_ref<const std::string&>();
  if (std::find(kSupportedVersions.begin(), kSupportedVersions.end(), version) ==
      kSupportedVersions.end())
    return base::Error("the server speaks protocol version " + version +
                       ", which this client does not support");
  // The transport gets the agreed version before the initialized notification is sent.
  protocol_version_ = version;
  session_->transport().set_protocol_version(version);
  return session_->notify("notifications/initialized", nullptr, deadline);
}

base::Result<std::vector<base::Json>> McpClient::list_all_tools(
    Clock::time_point deadline, const std::function<bool()>& cancelled) {
  std::vector<base::Json> tools;
  std::optional<std::string> cursor;
  std::set<std::string> seen_cursors;
  while (true) {
    // The first page is requested with null params; later pages carry the previous answer's
    // cursor.
    base::Json params = nullptr;
    if (cursor) params = {{"cursor", *cursor}};
    base::Json page =
        KV_TRY(session_->request("tools/list", std::move(params), deadline, cancelled));
    if (!page.is_object()) return base::Error("the server's tools/list answer is not an object");
    auto list = page.find("tools");
    if (list == page.end() || !list->is_array())
      return base::Error("the server's tools/list answer holds no tools array");
    for (auto& tool : *list) {
      // Entries that are not objects with a string name are logged and skipped, so one bad entry
      // does not fail the listing.
      if (tool.is_object() && tool.contains("name") && tool["name"].is_string()) {
        tools.push_back(std::move(tool));
      } else {
        KLOG_DEBUG("kavrin::mcp_protocol", "listed tool without a name skipped");
      }
    }
    auto next = page.find("nextCursor");
    // A missing or non-string nextCursor ends the listing.
    if (next == page.end() || !next->is_string()) break;
    cursor = next->get<std::string>();
    // A repeated cursor would loop forever, so it fails the listing. With cursors "a", "b", then
    // "a" again, the page for the second "a" is never requested.
    if (!seen_cursors.insert(*cursor).second)
      return base::Error("the server repeated the page cursor " + base::dump_json(*next));
  }
  return tools;
}

base::Result<base::Json> McpClient::call_tool(const std::string& name, base::Json arguments,
                                              Clock::time_point deadline,
                                              const std::function<bool()>& cancelled) {
  base::Json params = {{"name", name}, {"arguments", std::move(arguments)}};
  base::Json result =
      KV_TRY(session_->request("tools/call", std::move(params), deadline, cancelled));
  // Only the answer's shape is checked; whatever the result object holds is left to the caller.
  if (!result.is_object()) return base::Error("the server's tools/call answer is not an object");
  return result;
}

namespace {

// The command as this build starts it: on Windows launchers go through cmd.exe and the usual
// node and npm folders join PATH, read from this machine.
base::Result<StdioCommand> stdio_command_here(const config::McpServerProfile& server) {
#ifdef _WIN32
  WindowsHost host;
  host.env_var = [](std::string_view name) { return platform::env_var_unicode(name); };
  host.is_dir = [](const std::string& dir) {
    // With the error_code overload, a folder test that fails answers false instead of throwing.
    std::error_code ec;
    return std::filesystem::is_directory(base::path_from_text(dir), ec);
  };
  return resolve_stdio_command_windows(server, host);
#else
  return resolve_stdio_command(server);
#endif
}

base::Result<std::unique_ptr<McpClient>> open_stdio(const config::McpServerProfile& server,
                                                    const McpOptions& options,
                                                    Clock::time_point deadline) {
  // A command that cannot be resolved fails before any process starts.
  StdioCommand command = KV_TRY(stdio_command_here(server));
  auto transport = StdioTransport::start(command, options.limits);
  if (!transport.ok()) {
    // Elsewhere a launcher (npx, uvx, ...) runs through a shell that starts and then fails
    // the handshake; users see the same text here, where launchers start directly.
    if (is_launcher_command(command.program))
      return base::Error("连接 MCP(stdio) 失败: " + transport.error().message());
    // Other programs get a hint to check the command, arguments, environment variables and PATH.
    return base::Error("启动 MCP 进程失败（检查命令、参数、环境变量与 PATH）: " +
                       transport.error().message());
  }
  auto client = std::make_unique<McpClient>(std::make_unique<McpSession>(std::move(*transport)));
  auto init = client->initialize(deadline, options.cancelled);
  if (!init.ok()) return base::Error("连接 MCP(stdio) 失败: " + init.error().message());
  return client;
}

base::Result<std::unique_ptr<McpClient>> open_http(const config::McpServerProfile& server,
                                                   const McpOptions& options,
                                                   Clock::time_point deadline) {
  // A missing url and a url of only white space both give the missing-address error.
  std::string_view url = server.url ? base::trim(*server.url) : std::string_view();
  if (url.empty()) return base::Error("远程服务缺少地址");
  auto headers = KV_TRY(build_extra_headers(server.headers));
  // "sse" and "http" share HttpTransport. The label only changes the error text, and each failure
  // adds a note that the server must speak Streamable HTTP.
  const std::string label = server.transport == "sse" ? "SSE/HTTP" : "HTTP";
  auto fail = [&](const std::string& why) {
    return base::Error("连接 MCP(" + label + ") 失败: " + why +
                       "（须为 Streamable HTTP；纯旧版 SSE 端点可能不兼容）");
  };
  auto transport = HttpTransport::create(std::string(url), std::move(headers), options.limits);
  if (!transport.ok()) return fail(transport.error().message());
  auto client = std::make_unique<McpClient>(std::make_unique<McpSession>(std::move(*transport)));
  auto init = client->initialize(deadline, options.cancelled);
  if (!init.ok()) return fail(init.error().message());
  return client;
}

}  // namespace

base::Result<std::unique_ptr<McpClient>> open_mcp_client(const config::McpServerProfile& server,
                                                         const McpOptions& options) {
  // The deadline is fixed before the transport opens, so time spent starting the process or
  // connecting comes out of the handshake's share.
  const auto deadline = Clock::now() + options.limits.connect;
  // Transport names must match exactly: "stdio", "http" or "sse". Any other name, including a
  // different case, is rejected with the name in the message.
  if (server.transport == "stdio") return open_stdio(server, options, deadline);
  if (server.transport == "http" || server.transport == "sse")
    return open_http(server, options, deadline);
  return base::Error("不支持的传输方式：" + server.transport);
}

}  // namespace kavrin::mcp

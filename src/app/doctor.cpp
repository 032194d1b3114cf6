// `doctor`: one line per check of what Kavrin needs in the current directory. A failed check is
// a line of the report; only an unreadable configuration, an HTTP client that cannot be built
// and an unreadable current directory end it early.
#include <filesystem>

#include "app/console_out.h"
#include "app/dispatch.h"
#include "base/path_text.h"
#include "base/terminal_text.h"
#include "base/utf8.h"
#include "cli/command_def.h"
#include "config/config_dir.h"
#include "config/config_store.h"
#include "gate/permission_settings.h"
#include "mcp/server_list.h"
#include "mcp/tool_listing.h"
#include "net/http.h"
#include "platform/env.h"
#include "platform/staged_file.h"
#include "session/session_list.h"
#include "tools/registry.h"

namespace kavrin::app {

namespace {

namespace fs = std::filesystem;

// Path text as the report prints it: decoded lossily to UTF-8 and stripped of terminal controls,
// so an odd file name cannot garble the terminal.
std::string shown(const fs::path& p) {
  return base::strip_terminal_controls(base::lossy_utf8(base::path_text(p)));
}

// True for an entry of any type; since fs::status follows links, a link whose target is missing
// counts as absent, and so does any path whose status cannot be read.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The url when set, else the command, else empty text.
std::string mcp_target(const config::McpServerProfile& s) {
  if (s.url) return *s.url;
  if (s.command) return *s.command;
  return {};
}

// Whether a file can be created and removed here. A unique name, created exclusively and
// never through a link, so no file of the user's is touched.
bool dir_writable(const fs::path& dir) {
  // A failure in creating, writing or finishing the probe means not writable; after discard the
  // probe must be gone, so one left behind also reads as not writable.
  auto probe = platform::StagedFile::create(dir, ".kavrin-write-probe");
  if (!probe.ok()) return false;
  if (!probe->write("ok").ok()) return false;
  if (!probe->finish().ok()) return false;
  fs::path p = probe->path();
  probe->discard();
  return !present(p);
}

}  // namespace

base::Result<int> handle_doctor(Invocation&) {
  print_out("── Kavrin 环境诊断 ──\n");
  print_out(std::string("版本：") + cli::kVersion + "\n");
  // An unreadable configuration ends the report here through KV_TRY, after the title and version
  // lines have already been printed.
  config::KavrinConfig cfg = KV_TRY(config::load_config());

  fs::path file = config::config_file_path();
  print_out(present(file) ? "配置：✓ " + shown(file) + "\n"
                          : "配置：✗ 未找到 " + shown(file) + "（使用默认值）\n");
  // The chat writes its log records there while it owns the terminal.
  print_out("日志文件：" + shown(config::log_file_path()) + "\n");

  // Only presence is checked: a key in the configuration or in either environment variable counts,
  // whether or not the service accepts it.
  bool has_key = cfg.llm_api_key.has_value() || platform::env_var_unicode("KAVRIN_LLM_API_KEY") ||
                 platform::env_var_unicode("OPENAI_API_KEY");
  print_out(has_key ? "LLM Key：✓ 已配置（" + base::strip_terminal_controls(cfg.llm_model) + "）\n"
                    : std::string("LLM Key：✗ 未配置（需 llm_api_key 或 KAVRIN_LLM_API_KEY）\n"));

  // A client that cannot be built ends the report; the lines above stay printed.
  net::HttpClient* http = KV_TRY(net::http_client());
  {
    net::HttpRequest req;
    req.url = cfg.llm_api_base;
    req.total_timeout = std::chrono::seconds(5);
    auto r = http->send(std::move(req));
    std::string base = base::strip_terminal_controls(cfg.llm_api_base);
    // Any answer, whatever its status, means the service is there.
    print_out(r.ok() ? "LLM API：✓ " + base + " 可达\n"
                     : "LLM API：✗ " + base + " 不可达（" +
                           base::strip_terminal_controls(r.error.description) + "）\n");
  }

  print_out("权限模式：" +
            std::string(gate::permission_mode_name(gate::permission_settings_snapshot().mode)) +
            "\n");

  // Checked only here: the earlier checks do not use the current directory.
  auto cwd = platform::current_dir();
  if (!cwd) return base::Error("current directory cannot be read");

  for (const char* name : {"CLAUDE.md", "AGENTS.md"}) {
    print_out(std::string(name) + "：" +
              (present(*cwd / base::path_from_text(name)) ? "✓ 存在"
                                                          : "— 未创建（kavrin init 可生成模板）") +
              "\n");
  }

  // Each listed server is connected to in turn and its tool count shown; a failed connection
  // becomes one ✗ line and the loop goes on to the next.
  auto servers = mcp::merged_mcp_servers(cfg.mcp_servers);
  if (servers.empty()) {
    print_out("MCP：— 未配置（/mcp add 添加服务器）\n");
  } else {
    for (const auto& s : servers) {
      std::string head = base::strip_terminal_controls(s.label + " — " + mcp_target(s));
      auto tools = mcp::connect_mcp_server(s);
      print_out(tools.ok() ? "MCP：✓ " + head + "（" + std::to_string(tools->size()) + " 工具）\n"
                           : "MCP：✗ " + head + "（连接失败：" +
                                 base::strip_terminal_controls(tools.error().message()) + "）\n");
    }
  }

  // Every entry under .kavrin/sessions, directory or not, is complete when it holds a regular
  // manifest.json and missing otherwise. A missing sessions directory leaves both at zero, still
  // under a ✓; the loop stops at the first iteration error.
  size_t complete = 0, missing = 0;
  {
    std::error_code ec;
    for (fs::directory_iterator it(*cwd / ".kavrin" / "sessions", ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code fec;
      if (fs::is_regular_file(it->path() / "manifest.json", fec))
        ++complete;
      else
        ++missing;
    }
  }
  std::string suffix;
  if (missing > 0)
    suffix = " · " + std::to_string(missing) + " 个缺 manifest（kavrin sessions delete 可清）";
  print_out("会话存储：✓ " + std::to_string(complete) + " 个会话 manifest 完整" + suffix + "\n");

  auto registry = tools::build_default_tool_registry(*cwd);
  print_out("工具注册：" + std::to_string(tools::tool_definitions(registry).size()) + " 个\n");

  // The probe runs before the listing is tried, but an unreadable directory is reported first, so
  // a readable, writable one is the only ✓ case.
  bool writable = dir_writable(*cwd);
  std::error_code lec;
  fs::directory_iterator listing(*cwd, lec);
  if (lec) {
    print_out("工作目录：✗ 不可读（" + base::strip_terminal_controls(lec.message()) + "）\n");
  } else if (writable) {
    print_out("工作目录：✓ 读写正常\n");
  } else {
    print_out("工作目录：✗ 不可写（" + shown(*cwd) + " — 检查权限）\n");
  }

  // A second count, taken by the session listing, not by the manifest scan above.
  print_out("保存的会话：" + std::to_string(session::session_ids_newest_first(*cwd).size()) +
            " 个\n");
  print_out("── 诊断完成 ──\n");
  // Always 0 here: ✗ lines are part of the report and do not change the exit status.
  return 0;
}

}  // namespace kavrin::app

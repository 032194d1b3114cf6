/*
 * Decides whether a work dir's own settings may run commands or loosen confirmations.
 * workspace_requests collects what the files ask for: hook commands, a loosening permission mode
 * and a statusline. settle_workspace_trust then uses a stored decision kept under the work dir and
 * a digest of its files, or else asks and stores the answer. apply_workspace_trust strips the
 * loosening parts from settings that are not trusted.
 */
#include "gate/trust_check.h"

#include "base/log.h"
#include "base/path_text.h"
#include "base/utf8.h"
#include "config/workspace_trust.h"
#include "gate/hooks_file.h"
#include "gate/permission_settings.h"

namespace kavrin::gate {

namespace {

// A command is shown on one line, exactly: its line breaks become visible.
std::string one_line(std::string_view text) {
  // Only \n and \r are escaped; other bytes pass through unchanged. For example, "a\nb" is shown
  // as the four characters a, backslash, n, b.
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Only AcceptEdits and Bypass loosen; an absent mode, Default, Plan or any other parse result does
// not.
bool permission_mode_loosens(const std::optional<std::string>& mode) {
  if (!mode) return false;
  auto parsed = parse_permission_mode(*mode);
  return parsed == PermissionMode::AcceptEdits || parsed == PermissionMode::Bypass;
}

WorkspaceRequests workspace_requests(const config::WorkspaceFiles& files,
                                     const config::WorkspaceSettings& settings) {
  WorkspaceRequests r;
  // An invalid file asks for nothing; the load that would run its hooks says what is wrong.
  base::Result<HooksFile> hooks =
      files.hooks ? parse_hooks_file(*files.hooks) : base::Result<HooksFile>(HooksFile{});
  if (hooks.ok()) {
    // Every event index below kHookEventCount is walked, so hooks are listed grouped by event in
    // enum order, each as "EventName: command".
    for (size_t i = 0; i < kHookEventCount; ++i) {
      HookEvent event = static_cast<HookEvent>(i);
      for (const HookSpec& h : hooks->of(event))
        r.hooks.push_back(std::string(hook_event_name(event)) + ": " + one_line(h.command));
    }
  }
  if (permission_mode_loosens(settings.permission_mode))
    r.permission_mode = settings.permission_mode;
  // A statusline made only of blank text asks for nothing.
  if (settings.statusline && !base::is_blank(*settings.statusline))
    r.statusline = one_line(*settings.statusline);
  return r;
}

std::string workspace_trust_question(std::string_view work_dir, const WorkspaceRequests& requests) {
  std::string q = "工作目录 " + std::string(work_dir) + " 的 .kavrin 设置要求：\n";
  if (!requests.hooks.empty()) {
    q += "  · hooks.json 中的命令（工具调用等时刻自动运行）：\n";
    for (const auto& h : requests.hooks) q += "      " + h + "\n";
  }
  if (requests.permission_mode) q += "  · 权限模式 " + *requests.permission_mode + "（放宽确认）\n";
  if (requests.statusline) q += "  · 状态栏命令：" + *requests.statusline + "\n";
  q += "这些设置会运行命令或放宽确认。信任此工作目录并启用它们？";
  return q;
}

std::string workspace_ignored_warning(std::string_view work_dir,
                                      const WorkspaceRequests& requests) {
  std::string what;
  // Joins the parts with a separator, with none before the first.
  auto add = [&](const std::string& part) {
    if (!what.empty()) what += "、";
    what += part;
  };
  if (!requests.hooks.empty())
    add("hooks.json（" + std::to_string(requests.hooks.size()) + " 条命令）");
  if (requests.permission_mode) add("permission_mode " + *requests.permission_mode);
  if (requests.statusline) add("statusline");
  return "警告：工作目录 " + std::string(work_dir) + " 未受信任，已忽略其 .kavrin 设置中的 " +
         what + "（设置 KAVRIN_TRUST_WORKSPACE=1 可在本次运行中信任它）";
}

WorkspaceTrust settle_workspace_trust(const config::WorkspaceFiles& files,
                                      const config::WorkspaceSettings& settings,
                                      const TrustAsker& ask) {
  WorkspaceTrust trust;
  trust.requests = workspace_requests(files, settings);
  // With nothing requested, or with trust forced by the environment, the store is not read, nobody
  // is asked and no warning is made.
  if (trust.requests.empty() || config::trust_forced_by_environment()) return trust;

  const std::string work_dir = base::path_text(files.work_dir);
  // The stored decision is both looked up and recorded under the work dir text together with this
  // digest.
  std::string digest = config::workspace_files_digest(files);
  switch (config::stored_workspace_trust(work_dir, digest)) {
    case config::TrustRecord::Trusted:
      return trust;
    case config::TrustRecord::Refused:
      trust.trusted = false;
      trust.warning = workspace_ignored_warning(work_dir, trust.requests);
      return trust;
    case config::TrustRecord::None:
      break;
  }
  // Without an asker the workspace counts as refused and gets a warning, and no decision is
  // stored.
  if (!ask) {
    trust.trusted = false;
    trust.warning = workspace_ignored_warning(work_dir, trust.requests);
    return trust;
  }
  trust.trusted = ask(workspace_trust_question(work_dir, trust.requests));
  // A failed store is only logged; the answer still holds for this run.
  if (auto stored = config::remember_workspace_trust(work_dir, digest, trust.trusted); !stored.ok())
    KLOG_WARN("kavrin::workspace_settings", "failed to store the workspace trust decision",
              {"path", base::path_text(config::trust_store_path())},
              {"error", stored.error().message()});
  return trust;
}

config::WorkspaceSettings apply_workspace_trust(config::WorkspaceSettings settings,
                                                const WorkspaceTrust& trust) {
  if (trust.trusted) return settings;
  // Untrusted settings keep a Default or Plan mode, since those do not loosen confirmations; the
  // statusline is always dropped.
  if (permission_mode_loosens(settings.permission_mode)) settings.permission_mode.reset();
  settings.statusline.reset();
  return settings;
}

}  // namespace kavrin::gate

#include "gate/git_config_files.h"

#include <string>
#include <string_view>

#include "base/path_text.h"
#include "platform/env.h"
#include "tools/git_runner.h"
#include "tools/paths.h"

namespace kavrin::gate {

namespace fs = std::filesystem;

namespace {

// A path value as git reads it: "~/" is the home folder, a relative one is taken from `base`.
fs::path git_path_value(std::string_view value, const fs::path& base) {
  if (value.starts_with("~/")) {
    auto home = platform::home_dir();
    if (!home) return {};
    return tools::normalize_lexically(*home / base::path_from_text(value.substr(2)));
  }
  fs::path p = base::path_from_text(value);
  if (p.empty()) return {};
  return tools::normalize_lexically(p.is_absolute() ? p : base / p);
}

// The user's global and the system's configuration and attributes files.
void add_fixed_git_files(std::vector<fs::path>& out) {
  if (auto global = platform::env_var("GIT_CONFIG_GLOBAL"); global && !global->empty()) {
    out.push_back(base::path_from_text(*global));
  } else if (auto home = platform::home_dir()) {
    out.push_back(*home / ".gitconfig");
  }
  std::vector<fs::path> config_bases;
  if (auto xdg = platform::env_var("XDG_CONFIG_HOME"); xdg && !xdg->empty())
    config_bases.push_back(base::path_from_text(*xdg));
  if (auto home = platform::home_dir()) config_bases.push_back(*home / ".config");
  for (const auto& b : config_bases) {
    out.push_back(b / "git" / "config");
    out.push_back(b / "git" / "attributes");
  }
  if (auto system = platform::env_var("GIT_CONFIG_SYSTEM"); system && !system->empty())
    out.push_back(base::path_from_text(*system));
  out.push_back("/etc/gitconfig");
}

// The include targets and attributes files git's configuration names at `root`. Entries come
// as "file:ORIGIN\0KEY\nVALUE\0"; an include is relative to the file that holds it.
void add_named_git_files(const fs::path& root, std::vector<fs::path>& out) {
  const tools::GitLimits limits{.timeout = std::chrono::seconds(10), .head_chars = 64'000};
  const tools::GitTree tree = tools::find_git_tree(root, limits);
  if (tree.kind == tools::GitTree::Kind::Failed) return;
  auto run = tools::run_git(
      tree, {"config", "-z", "--show-origin", "--get-regexp", "^(include|core\\.attributesfile$)"},
      limits);
  if (!run.ok()) return;
  const fs::path top = tree.found() ? tree.top : tree.work_dir;
  for (const tools::GitConfigEntry& e : tools::git_config_entries(run.text)) {
    if (!e.value) continue;
    const std::string_view key = e.key;
    const std::string_view origin = e.label;
    const std::string_view value = *e.value;
    // The key's tail is checked here, not in the pattern: "." in git's pattern matches no byte
    // of a condition that is not UTF-8, which would leave its file unguarded.
    if (key != "core.attributesfile" && key != "include.path" &&
        !(key.starts_with("includeif.") && key.ends_with(".path")))
      continue;
    fs::path base = top;
    if (key != "core.attributesfile") {
      // Only a file's include has a place to be relative to.
      if (!origin.starts_with("file:")) continue;
      base = git_path_value(origin.substr(5), tree.work_dir).parent_path();
    }
    if (fs::path p = git_path_value(value, base); !p.empty()) out.push_back(std::move(p));
  }
}

}  // namespace

std::vector<fs::path> git_config_files(const fs::path& root) {
  std::vector<fs::path> out;
  add_fixed_git_files(out);
  add_named_git_files(root, out);
  return out;
}

}  // namespace kavrin::gate

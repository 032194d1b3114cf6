/*
 * Linux answers to the environment queries. Variables come from getenv, home from HOME or the
 * password database, and the config base from XDG_CONFIG_HOME or HOME. Machine facts come from
 * uname and gethostname, and the executable from /proc/self/exe. The PATH search tries only
 * absolute entries.
 */
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/path_text.h"
#include "platform/env.h"

namespace kavrin::platform {

std::optional<std::string> env_var(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::filesystem::path> home_dir() {
  // An empty HOME counts as unset and falls through to the password database.
  if (auto h = env_var("HOME"); h && !h->empty()) return base::path_from_text(*h);
  struct passwd pw {};
  struct passwd* res = nullptr;
  // The buffer has a fixed size: an entry that does not fit makes getpwuid_r fail with ERANGE, and
  // nullopt is returned.
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir)
    return base::path_from_text(res->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> user_config_base() {
  if (auto x = env_var("XDG_CONFIG_HOME"); x && !x->empty()) {
    std::filesystem::path p = base::path_from_text(*x);
    // A relative XDG_CONFIG_HOME is ignored, falling back to $HOME/.config.
    if (p.is_absolute()) return p;
  }
  if (auto h = home_dir()) return *h / ".config";
  return std::nullopt;
}

std::string os_name() {
  return "linux";
}

std::string machine_arch() {
  struct utsname u {};
  if (uname(&u) == 0) return u.machine;
  return "unknown";
}

std::string host_name() {
  char buf[256] = {0};
  // One byte is held back, so the zeroed buffer stays null-terminated even when the name is
  // truncated.
  if (gethostname(buf, sizeof buf - 1) == 0) return buf;
  return "";
}

base::Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::Error(ec.message());
  return p;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  auto is_exec = [](const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p = base::path_from_text(name);
    if (is_exec(p)) return p;
    return std::nullopt;
  }
  // Without PATH, the three standard directories are searched.
  std::string path = env_var("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  // Testing start <= size lets a trailing colon yield one last empty entry: "/bin:" gives "/bin"
  // and then "", which is skipped as relative.
  while (start <= path.size()) {
    size_t colon = path.find(':', start);
    std::string dir =
        path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // A relative entry (and an empty one, which means ".") would be read against the work
    // dir: a repository could plant the program Kavrin runs as its own.
    if (dir.starts_with('/')) {
      std::filesystem::path cand = base::path_from_text(dir) / base::path_from_text(name);
      if (is_exec(cand)) return cand;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

}  // namespace kavrin::platform

#include <vector>

#include "platform/env.h"
#include "platform/win/win_util.h"

namespace kavrin::platform {

// The environment is read and written through the wide API: the CRT's narrow copy holds the
// ANSI code page, not UTF-8.
std::optional<std::string> env_var(std::string_view name) {
  std::wstring wname = win::widen(name);
  DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return win::narrow(value);
}

void set_env_var(std::string_view name, const std::optional<std::string>& value) {
  std::wstring wname = win::widen(name);
  if (value)
    ::SetEnvironmentVariableW(wname.c_str(), win::widen(*value).c_str());
  else
    ::SetEnvironmentVariableW(wname.c_str(), nullptr);
}

std::optional<std::filesystem::path> home_dir() {
  if (auto h = env_var_unicode("USERPROFILE"); h && !h->empty())
    return std::filesystem::path(win::widen(*h));
  std::string drive = env_var_unicode("HOMEDRIVE").value_or("");
  std::string rest = env_var_unicode("HOMEPATH").value_or("");
  if (drive.empty() && rest.empty()) return std::nullopt;
  return std::filesystem::path(win::widen(drive + rest));
}

std::optional<std::filesystem::path> user_config_base() {
  if (auto a = env_var_unicode("APPDATA"); a && !a->empty())
    return std::filesystem::path(win::widen(*a));
  return std::nullopt;
}

std::string os_name() {
  return "windows";
}

std::string machine_arch() {
  SYSTEM_INFO si{};
  ::GetNativeSystemInfo(&si);
  switch (si.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return "x86_64";
    case PROCESSOR_ARCHITECTURE_ARM64:
      return "aarch64";
    case PROCESSOR_ARCHITECTURE_INTEL:
      return "x86";
    default:
      return "unknown";
  }
}

std::string host_name() {
  wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1] = {0};
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  if (::GetComputerNameW(buf, &n)) return win::narrow(std::wstring_view(buf, n));
  return "";
}

base::Result<std::filesystem::path> executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return win::last_error("cannot name the executable");
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  auto is_file = [](const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
  };
  // As Windows searches: a name without an extension is tried with each of PATHEXT's in each
  // folder, never bare (npm puts an extension-less shell script `name` beside `name.cmd`); a
  // name with an extension is tried as it is.
  std::filesystem::path wanted(win::widen(name));
  std::vector<std::wstring> exts;
  if (wanted.has_extension()) {
    exts.emplace_back();
  } else {
    std::string pathext = env_var("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD");
    size_t s = 0;
    while (s <= pathext.size()) {
      size_t semi = pathext.find(';', s);
      std::string e = pathext.substr(s, semi == std::string::npos ? std::string::npos : semi - s);
      if (!e.empty()) exts.push_back(win::widen(e));
      if (semi == std::string::npos) break;
      s = semi + 1;
    }
  }
  auto try_in = [&](const std::filesystem::path& base) -> std::optional<std::filesystem::path> {
    for (const auto& e : exts) {
      std::filesystem::path cand = base;
      if (!e.empty()) cand += e;
      if (is_file(cand)) return cand;
    }
    return std::nullopt;
  };
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name.find(':') != std::string_view::npos)
    return try_in(wanted);
  std::wstring path = win::widen(env_var("PATH").value_or(""));
  size_t start = 0;
  while (start <= path.size()) {
    size_t semi = path.find(L';', start);
    std::wstring dir =
        path.substr(start, semi == std::wstring::npos ? std::wstring::npos : semi - start);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"')
      dir = dir.substr(1, dir.size() - 2);
    // A relative entry ("." or "tools", or a drive without a root) would be read against the
    // work dir: a repository could plant the program Kavrin runs as its own.
    std::filesystem::path folder(dir);
    if (!dir.empty() && folder.is_absolute())
      if (auto hit = try_in(folder / wanted)) return hit;
    if (semi == std::wstring::npos) break;
    start = semi + 1;
  }
  return std::nullopt;
}

}  // namespace kavrin::platform

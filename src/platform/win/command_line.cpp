#include "platform/win/command_line.h"

#include <algorithm>
#include <map>

#include "platform/process.h"
#include "platform/win/win_util.h"

namespace kavrin::platform::win {

namespace {

std::wstring quote_arg(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

bool is_cmd(const std::string& program) {
  std::string name = program.substr(program.find_last_of("/\\") + 1);
  std::transform(name.begin(), name.end(), name.begin(), [](char c) { return std::tolower(c); });
  return name == "cmd" || name == "cmd.exe";
}

bool is_batch_file(const std::filesystem::path& program) {
  std::wstring ext = program.extension().wstring();
  return ::_wcsicmp(ext.c_str(), L".bat") == 0 || ::_wcsicmp(ext.c_str(), L".cmd") == 0;
}

// What cmd reads as more than a word's text outside double quotes.
constexpr const wchar_t* kBatchSpecials = L" \t&|<>()^,;=@";

// Inside double quotes cmd takes & | < > ^ ( ) and blanks as text; a quote would end the
// quoting, % expands a variable, and a line break ends the command.
base::Result<std::wstring> quote_batch_arg(const std::string& arg) {
  if (arg.find_first_of(std::string_view("\"%\r\n\0", 5)) != std::string::npos)
    return base::Error(
        "an argument for a batch file cannot hold a double quote, a percent sign "
        "or a line break: " +
        arg);
  std::wstring wide = widen(arg);
  if (!wide.empty() && wide.find_first_of(kBatchSpecials) == std::wstring::npos) return wide;
  return L"\"" + wide + L"\"";
}

// Variable names compare without regard to case on Windows.
struct NameLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  }
};

}  // namespace

std::wstring build_command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) line.push_back(L' ');
    if (i == 2 && is_cmd(argv[0]) && (argv[1] == "/C" || argv[1] == "/c")) {
      for (size_t j = 2; j < argv.size(); ++j) {
        if (j > 2) line.push_back(L' ');
        line += widen(argv[j]);
      }
      break;
    }
    line += quote_arg(widen(argv[i]));
  }
  return line;
}

base::Result<LaunchLine> launch_line(const std::filesystem::path& program,
                                     const std::vector<std::string>& argv) {
  if (!is_batch_file(program)) return LaunchLine{program.wstring(), build_command_line(argv)};
  if (program.wstring().find_first_of(L"\"%") != std::wstring::npos)
    return base::Error("a batch file's path cannot hold a double quote or a percent sign");
  wchar_t sys[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(sys, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return last_error("cannot name the system folder");
  // No AutoRun commands, delayed expansion off (so ! is text). A path that needs quotes makes
  // the line begin with a quote, and then cmd drops the line's first and last quote: the whole
  // line is quoted once more for that.
  std::wstring path = program.wstring();
  bool quoted = path.find_first_of(kBatchSpecials) != std::wstring::npos;
  std::wstring line = L"cmd.exe /d /e:on /v:off /c ";
  line += quoted ? L"\"\"" + path + L"\"" : path;
  for (size_t i = 1; i < argv.size(); ++i) {
    line += L' ';
    line += KV_TRY(quote_batch_arg(argv[i]));
  }
  if (quoted) line += L'"';
  return LaunchLine{std::wstring(sys, n) + L"\\cmd.exe", std::move(line)};
}

std::wstring build_environment(
    bool clear_env, bool inherit_secrets,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  std::map<std::wstring, std::wstring, NameLess> vars;
  if (!clear_env) {
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* e = block; e && *e; e += wcslen(e) + 1) {
      std::wstring kv(e);
      size_t eq = kv.find(L'=', 1);  // "=C:=C:\dir" entries start with '='
      if (eq == std::wstring::npos) continue;
      vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    if (block) ::FreeEnvironmentStringsW(block);
    if (!inherit_secrets)
      for (std::string_view name : kSecretEnvNames) vars.erase(widen(name));
  }
  for (const auto& [k, v] : env) {
    if (v)
      vars[widen(k)] = widen(*v);
    else
      vars.erase(widen(k));
  }
  std::wstring out;
  for (const auto& [k, v] : vars) {
    out += k;
    out += L'=';
    out += v;
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

}  // namespace kavrin::platform::win

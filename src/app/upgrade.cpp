/*
 * Reads the version manifest over HTTPS and compares its version with the built-in one.
 * fetch_manifest serves both the quiet pre-chat check, which drops every failure, and the upgrade,
 * which turns each failure into a message. For an upgrade, the platform asset streams into a
 * staged file beside the executable and is hashed as it arrives. The staged file gets the
 * executable's mode and replaces it only after its SHA-256 matches the manifest's entry for this
 * platform. When that replace fails on Windows, defer_swap hands the file to a hidden batch script
 * built by deferred_swap_script.
 */
#include "app/upgrade.h"

#include <cctype>

#include "app/console_out.h"
#include "app/dispatch.h"
#include "base/json.h"
#include "base/log.h"
#include "base/path_text.h"
#include "base/terminal_text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "cli/command_def.h"
#include "net/digest.h"
#include "net/http.h"
#include "platform/detached_process.h"
#include "platform/env.h"
#include "platform/env_knobs.h"
#include "platform/fs.h"
#include "platform/staged_file.h"
#include "platform/terminal.h"
#include "render/term_style.h"

namespace kavrin::app {

namespace {

// The manifest body is read up to 1 MiB (1 << 20 = 1048576 bytes).
constexpr size_t kManifestLimit = 1u << 20;

// A null result leaves the caller with no client, and check_latest_version then returns silently.
net::HttpClient* client_or(net::HttpClient* given) {
  if (given) return given;
  auto c = net::http_client();
  return c.ok() ? *c : nullptr;
}

struct Manifest {
  base::Json doc;
  std::string version;  // "" when missing or not a string
};

// GET of the manifest. The status is not examined: a body that is not JSON fails at parsing.
base::Result<base::Json> fetch_manifest(net::HttpClient& http, const std::string& base,
                                        std::chrono::milliseconds limit, bool& reached) {
  net::HttpRequest req;
  req.url = base + kManifestName;
  req.total_timeout = limit;
  // Redirects may lead only to https addresses, which keeps the manifest on TLS.
  req.https_redirects_only = true;
  auto sent = http.send(std::move(req));
  // reached tells the caller whether any response arrived, so a connection failure can be told
  // apart from a bad body.
  reached = sent.ok();
  if (!sent.ok()) return base::Error(sent.error.description);
  std::string body;
  // A body past kManifestLimit fails the read instead of being cut.
  auto r = net::read_to_end(**sent.value, body, kManifestLimit);
  if (!r.ok()) return base::Error(r.error.description);
  return base::parse_json(body);
}

// Returns "" for a non-object document or for a version that is missing or not a string.
std::string manifest_version(const base::Json& doc) {
  if (doc.is_object()) {
    auto it = doc.find("version");
    if (it != doc.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

bool is_hex_digest(const std::string& s) {
  // A SHA-256 digest is 32 bytes, so 64 hex digits. Either letter case passes here and in the
  // later comparison.
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A name as the script's text: cmd expands "%" even inside quotes, so it is doubled; quotes
// keep spaces, "&", "^" and parentheses as they are.
std::string script_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

#ifdef _WIN32
// PowerShell closes a single-quoted string at "'" and at the typographic single quotes too;
// each is doubled to stand for itself.
std::string powershell_single_quoted(std::string_view text) {
  // Each of these five quote forms ends a single-quoted PowerShell string, so each is written
  // twice: it's becomes 'it''s'.
  static constexpr std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  std::string out = "'";
  size_t i = 0;
  while (i < text.size()) {
    bool quote = false;
    for (std::string_view q : kQuotes) {
      // The quotes are tried at each byte position. A match is copied doubled, and the whole UTF-8
      // length of that quote is skipped.
      if (text.substr(i, q.size()) == q) {
        out.append(q).append(q);
        i += q.size();
        quote = true;
        break;
      }
    }
    if (!quote) out += text[i++];
  }
  return out + "'";
}

// The running executable cannot be replaced: the verified download takes the name
// "<exe>.upgrade", and a script beside it swaps it in once no instance runs any more.
base::Result<void> defer_swap(const std::filesystem::path& exe, platform::StagedFile& verified,
                              const std::string& shown) {
  std::string exe_name = base::path_text(exe.filename());
  // An empty or non-UTF-8 file name falls back to kavrin.exe for both the download name and the
  // script name.
  if (exe_name.empty() || !base::is_valid_utf8(exe_name)) exe_name = "kavrin.exe";
  std::string download_name = exe_name + ".upgrade";
  std::filesystem::path dir = exe.parent_path();
  // The verified file is moved to <exe>.upgrade in the executable's folder before the script that
  // expects it is written.
  KV_TRY_VOID(verified.replace(dir / base::path_from_text(download_name)));
  std::filesystem::path script = dir / base::path_from_text(exe_name + ".upgrade.bat");
  platform::AtomicWriteOptions opts;
  opts.follow_link = false;
  if (auto w =
          platform::write_file_atomic(script, deferred_swap_script(exe_name, download_name), opts);
      !w.ok())
    return base::Error("无法写入升级脚本：" + w.error().message());
  // Hidden, and not waited for: the script outlives this process. Without PowerShell the
  // script stays for the user to run.
  if (auto ps = platform::find_program("powershell")) {
    auto started = platform::start_detached(
        base::path_text(*ps),
        {"powershell", "-NoProfile", "-WindowStyle", "Hidden", "-Command",
         "Start-Process -FilePath " + powershell_single_quoted(base::path_text(script)) +
             " -WindowStyle Hidden"});
    // A failed start only logs a warning. The function still succeeds because the script is
    // already in place.
    if (started.error != 0)
      KLOG_WARN("kavrin::upgrade",
                "PowerShell did not start: " + platform::start_error_reason(started.error));
  } else {
    KLOG_WARN("kavrin::upgrade", "PowerShell not found; the upgrade script was not started");
  }
  print_out("已下载 v" + shown + "（校验通过）。退出本会话后自动完成替换，无需手动操作。\n");
  return base::ok();
}
#endif

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::string_view pieces[3] = {"0", "0", "0"};
  for (int i = 0; i < 3; ++i) {
    size_t dot = text.find('.');
    pieces[i] = text.substr(0, dot);
    if (dot == std::string_view::npos) {
      text = {};
      // A missing second or third piece counts as "0".
      for (int j = i + 1; j < 3; ++j) pieces[j] = "0";
      break;
    }
    text.remove_prefix(dot + 1);
  }
  Version v;
  // A leading + is accepted in each piece. If any piece does not parse, the whole text is invalid.
  auto a = base::parse_u64(pieces[0], base::PlusSign::Allowed);
  auto b = base::parse_u64(pieces[1], base::PlusSign::Allowed);
  auto c = base::parse_u64(pieces[2], base::PlusSign::Allowed);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

std::string deferred_swap_script(std::string_view exe_name, std::string_view download_name) {
  const std::string exe = script_name(exe_name), tmp = script_name(download_name);
  // The script polls tasklist every two seconds while a process of that image name is listed. It
  // then moves the download over the executable in its own folder (%~dp0). If the download still
  // exists afterwards, the move failed, so it prints the manual command and pauses. Finally it
  // deletes itself through %~f0.
  const std::string lines[] = {
      "@echo off",
      // cmd reads a script in the console's code page: this one is UTF-8, and so may be the
      // executable's name.
      "chcp 65001 >nul",
      "rem Kavrin 延迟替换：等 exe 退出后自动升级（临时脚本，结束后自删）",
      ":wait",
      "tasklist /fi \"IMAGENAME eq " + exe + "\" | findstr /i /c:\"" + exe + "\" >nul 2>&1",
      "if not errorlevel 1 (",
      "  timeout /t 2 /nobreak >nul",
      "  goto :wait",
      ")",
      "move /y \"%~dp0" + tmp + "\" \"%~dp0" + exe + "\" >nul",
      "if exist \"%~dp0" + tmp + "\" (",
      "  echo [kavrin] 替换失败，请稍后手动执行: move /y \"%~dp0" + tmp + "\" \"%~dp0" + exe + "\"",
      "  pause",
      ")",
      "del \"%~f0\" >nul 2>&1",
  };
  std::string out;
  // Each line, the last one included, ends in CR LF.
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

std::string downloads_base() {
  std::string base = kDownloadsBase;
  // An empty variable counts as unset.
  if (auto env = platform::env_var_unicode(platform::kDownloadsBase); env && !env->empty()) {
    // Only TLS: the digest that guards the download comes from the same place.
    if (base::starts_with(base::ascii_lower(*env), "https://")) {
      base = *env;
    } else {
      KLOG_WARN("kavrin::upgrade",
                std::string(platform::kDownloadsBase) + " ignored: not an https:// address");
    }
  }
  // base is never empty here, so back() has a character to read. A base without a trailing slash
  // gets one, so that file names can be appended.
  if (base.back() != '/') base += '/';
  return base;
}

void check_latest_version(const std::string& base, std::chrono::milliseconds limit,
                          net::HttpClient* http) {
  net::HttpClient* client = client_or(http);
  if (!client) return;
  bool reached = false;
  auto doc = fetch_manifest(*client, base, limit, reached);
  if (!doc.ok()) return;
  std::string published = manifest_version(*doc);
  auto theirs = parse_version(published);
  auto ours = parse_version(cli::kVersion);
  // Versions compare field by field, so 1.10.0 is newer than 1.9.5. An unparsable version on
  // either side prints nothing.
  if (!theirs || !ours || !(*theirs > *ours)) return;
  // The published version is stripped of terminal controls before it is shown.
  print_out(
      render::paint(platform::color_enabled(platform::StdStream::Out), render::sgr::kBrightBlack,
                    "发现新版本 v" + base::strip_terminal_controls(published) + "（当前 v" +
                        cli::kVersion + "）——运行 `kavrin upgrade` 或会话内 `/upgrade` 更新") +
      "\n");
}

base::Result<void> self_upgrade(const UpgradeTarget& target) {
  net::HttpClient* client = target.http;
  if (!client) {
    auto c = net::http_client();
    // The module's own error names it and says to reinstall; the network is not the cause.
    if (!c.ok()) return std::move(c).error();
    client = *c;
  }
  bool reached = false;
  auto doc = fetch_manifest(*client, target.base, std::chrono::seconds(20), reached);
  // reached is false only when no response came, so this message blames the network. A response
  // whose body fails later is reported as a manifest error.
  if (!reached) return base::Error("无法连接更新服务：" + doc.error().message() + "（请检查网络）");
  if (!doc.ok()) return base::Error("更新清单解析失败：" + doc.error().message());
  std::string published = manifest_version(*doc);
  if (published.empty()) return base::Error("更新清单缺少 version 字段");
  std::string shown = base::strip_terminal_controls(published);
  auto theirs = parse_version(published);
  auto ours = parse_version(cli::kVersion);
  // An equal, older or unparsable version reports the current version as the latest and succeeds.
  if (!theirs || !ours || !(*theirs > *ours)) {
    print_out(std::string("已是最新版本 v") + cli::kVersion + "。\n");
    return base::ok();
  }
  print_out("发现新版本 v" + shown + "（当前 v" + cli::kVersion + "），开始下载…\n");

  std::string digest;
  // The digest is looked up as sha256.<platform key>; a sha256 member that is not an object counts
  // as missing.
  if (auto sha = doc->find("sha256"); sha != doc->end() && sha->is_object()) {
    auto d = sha->find(kManifestPlatformKey);
    if (d != sha->end() && d->is_string()) digest = d->get<std::string>();
  }
  if (digest.empty())
    return base::Error(std::string("更新清单缺少 sha256.") + kManifestPlatformKey + " 字段");
  if (!is_hex_digest(digest))
    return base::Error(std::string("更新清单的 sha256.") + kManifestPlatformKey +
                       " 不是 64 位十六进制摘要");

  const std::filesystem::path& exe = target.executable;
  // The executable's mode is read before downloading, so a missing executable fails early. The
  // same mode is later given to the verified file.
  auto exe_mode = platform::file_mode(exe);
  if (!exe_mode.ok()) return base::Error("无法定位当前程序路径：" + exe_mode.error().message());

  net::HttpRequest req;
  req.url = target.base + kAssetName;
  req.total_timeout = std::chrono::seconds(120);
  req.https_redirects_only = true;
  auto sent = client->send(std::move(req));
  if (!sent.ok()) return base::Error("下载失败：" + sent.error.description);
  net::HttpResponse& resp = **sent.value;
  const std::string too_big =
      "下载失败：文件超过 " + std::to_string(target.asset_limit) + " 字节的上限";
  // A Content-Length over the limit refuses the download before any byte is read. A missing or
  // unparsable header is left to the running count below.
  if (auto length = resp.header("content-length")) {
    auto n = base::parse_u64(base::trim(*length), base::PlusSign::Allowed);
    if (n && *n > target.asset_limit) return base::Error(too_big);
  }

  std::string exe_name = base::path_text(exe.filename());
  if (exe_name.empty() || !base::is_valid_utf8(exe_name)) exe_name = "kavrin";
  // Unique, created exclusively, never through a link, and not runnable until verified.
  auto staged = platform::StagedFile::create(exe.parent_path(), exe_name + ".upgrade", 0700);
  if (!staged.ok())
    return base::Error("无法写入临时文件 " + base::lossy_utf8(base::path_text(exe.parent_path())) +
                       "：" + staged.error().message());
  auto hash = net::new_sha256();
  if (!hash.ok()) return base::Error("下载失败：" + hash.error().message());
  std::string piece;
  uint64_t received = 0;
  while (true) {
    net::ReadStatus st = resp.read(piece);
    if (st == net::ReadStatus::End) break;
    if (st == net::ReadStatus::Failed) return base::Error("下载中断：" + resp.error().description);
    received += piece.size();
    // The count is checked before hashing or writing, so no byte beyond the limit reaches the
    // file.
    if (received > target.asset_limit) return base::Error(too_big);
    (*hash)->update(piece);
    KV_TRY_VOID(staged->write(piece));
  }
  std::string got = (*hash)->hex_digest();
  // The comparison ignores letter case, matching is_hex_digest's acceptance of either case.
  if (!base::ascii_iequals(got, digest)) {
    // The staged file is removed when it goes out of scope.
    return base::Error("下载文件校验失败（sha256 不匹配），已中止升级。");
  }
  // Only after the digest matches does finish give the file the executable's mode.
  KV_TRY_VOID(staged->finish(*exe_mode));
  auto placed = staged->replace(exe);
  if (!placed.ok()) {
#ifdef _WIN32
    // On Windows, a failed replace is handed to defer_swap, and its result is returned.
    return defer_swap(exe, *staged, shown);
#endif
    // On other platforms the staged file is kept, so the mv command in the message can still use
    // it.
    staged->keep();
    return base::Error("无法替换可执行文件：" + placed.error().message() + "；可手动执行：mv " +
                       base::lossy_utf8(base::path_text(staged->path())) + " " +
                       base::lossy_utf8(base::path_text(exe)));
  }
  print_out("已升级到 v" + shown + "。\n");
  return base::ok();
}

base::Result<int> handle_upgrade(Invocation&) {
  auto exe = platform::executable_path();
  if (!exe.ok()) return base::Error("无法定位当前程序路径：" + exe.error().message());
  // A null http selects the process-wide client, and the asset limit stays at the default
  // kAssetLimit.
  KV_TRY_VOID(self_upgrade(UpgradeTarget{downloads_base(), *exe, nullptr}));
  return 0;
}

}  // namespace kavrin::app

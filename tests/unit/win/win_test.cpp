// The Windows build's own pieces under wine: the browser tool's DevTools connection, compiled
// into the program, against a fake DevTools peer on 127.0.0.1; the upgrade's deferred swap
// script as written and as cmd runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/upgrade.h"
#include "base/path_text.h"
#include "desktop/cdp_connection.h"
#include "platform/fs.h"
#include "platform/module_loader.h"
#include "platform/process.h"
#include "support/fake_devtools.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

using namespace std::chrono_literals;
using base::Json;
namespace fs = std::filesystem;

TEST(WinCdp, TheCompiledInModuleRunsACommandOverTheWebSocket) {
  FakeDevtools peer([](const Json& cmd) -> std::vector<std::string> {
    if (cmd["method"] == "Runtime.evaluate")
      return {devtools_reply(cmd, {{"result", {{"value", "from the page"}}}})};
    return {devtools_reply(cmd)};
  });
  auto module = desktop::cdp_module();
  ASSERT_TRUE(module.ok()) << module.error().full_text();
  // Found in the program itself: no DLL is looked for.
  auto self = platform::load_module("cdp", desktop::kCdpInterfaceVersion);
  ASSERT_TRUE(self.ok());
  EXPECT_EQ(self->origin, "the kavrin executable");

  // The target list over HTTP, then the page's WebSocket and one command on it.
  auto listed = (*module)->http_get("127.0.0.1", static_cast<uint16_t>(peer.port()), "/json", 5s);
  ASSERT_TRUE(listed.ok) << listed.error;
  EXPECT_EQ(listed.status, 200);
  auto targets = desktop::parse_target_list(listed.body);
  ASSERT_TRUE(targets.ok() && targets->size() == 1u) << listed.body;
  EXPECT_EQ(targets->front().ws_url, peer.ws_url());
  std::string error;
  auto ws = (*module)->open_websocket(targets->front().ws_url, 5s, error);
  ASSERT_TRUE(ws) << error;
  desktop::CdpSettings s;
  desktop::CdpSession session(std::move(ws), s);
  auto r = session.send("Runtime.evaluate", {{"expression", "1"}});
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  EXPECT_EQ((*r)["result"]["result"]["value"], "from the page");
  EXPECT_THAT(peer.frames(),
              ::testing::ElementsAre(
                  R"({"id":1,"method":"Runtime.evaluate","params":{"expression":"1"}})"));
}

TEST(WinUpgradeScript, WrittenLineByLineWithCrLf) {
  std::string script = app::deferred_swap_script("kavrin.exe", "kavrin.exe.upgrade");
  EXPECT_EQ(script,
            "@echo off\r\n"
            "chcp 65001 >nul\r\n"
            "rem Kavrin 延迟替换：等 exe 退出后自动升级（临时脚本，结束后自删）\r\n"
            ":wait\r\n"
            "tasklist /fi \"IMAGENAME eq kavrin.exe\" | findstr /i /c:\"kavrin.exe\" >nul 2>&1\r\n"
            "if not errorlevel 1 (\r\n"
            "  timeout /t 2 /nobreak >nul\r\n"
            "  goto :wait\r\n"
            ")\r\n"
            "move /y \"%~dp0kavrin.exe.upgrade\" \"%~dp0kavrin.exe\" >nul\r\n"
            "if exist \"%~dp0kavrin.exe.upgrade\" (\r\n"
            "  echo [kavrin] 替换失败，请稍后手动执行: move /y \"%~dp0kavrin.exe.upgrade\" "
            "\"%~dp0kavrin.exe\"\r\n"
            "  pause\r\n"
            ")\r\n"
            "del \"%~f0\" >nul 2>&1\r\n");
  // "%" is doubled for cmd; the other characters stand in quotes as they are.
  std::string odd = app::deferred_swap_script("a b&c%PATH%^d(1).exe", "x%1.upgrade");
  EXPECT_THAT(odd, ::testing::HasSubstr(
                       "move /y \"%~dp0x%%1.upgrade\" \"%~dp0a b&c%%PATH%%^d(1).exe\" >nul\r\n"));
}

// cmd runs the script in a folder whose name and files hold the characters cmd treats
// specially: the download is moved over the program (none of that name runs) and the script
// deletes itself, touching nothing else. Wine's findstr answers "found" even without a match,
// so a stand-in in the folder (cmd looks there first) answers as Windows' does.
TEST(WinUpgradeScript, CmdSwapsTheFileAndDeletesTheScript) {
  TempDir root;
  // No "%" in the folder: wine's cmd expands again what "%~dp0" gave, which Windows' does not.
  const std::string dir_name = "x & y ^z (1)";
  // A space in the program's name: the process filter takes the name as one string. (Letters
  // beyond ASCII need Windows' cmd: wine's reads a script in its own code page whatever chcp
  // says.)
  const std::string exe = "k&b%OS%^c (2).exe";
  fs::path dir = root.path() / base::path_from_text(dir_name);
  fs::create_directories(dir);
  ASSERT_TRUE(platform::write_file_atomic(dir / base::path_from_text(exe), "old").ok());
  ASSERT_TRUE(
      platform::write_file_atomic(dir / base::path_from_text(exe + ".upgrade"), "new").ok());
  ASSERT_TRUE(platform::write_file_atomic(dir / "bystander.txt", "keep").ok());
  fs::copy_file(bin_dir() / "stub" / "findstr.exe", dir / "findstr.exe");
  fs::path script = dir / "swap.bat";
  ASSERT_TRUE(
      platform::write_file_atomic(script, app::deferred_swap_script(exe, exe + ".upgrade")).ok());

  platform::ProcessSpec spec;
  spec.argv = {"cmd", "/C", "swap.bat"};
  spec.cwd = dir;
  auto run = platform::run_capture(spec, 60s);
  ASSERT_TRUE(run.ok()) << run.error().full_text();
  EXPECT_EQ(run->outcome.status.code, 0) << run->out << run->err;

  auto read = [&](const std::string& name) {
    auto text = platform::read_file(dir / base::path_from_text(name));
    return text.ok() ? *text : "<missing>";
  };
  EXPECT_EQ(read(exe), "new");
  EXPECT_FALSE(fs::exists(dir / base::path_from_text(exe + ".upgrade")));
  EXPECT_FALSE(fs::exists(script));
  EXPECT_EQ(read("bystander.txt"), "keep");
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 3u);
}

}  // namespace
}  // namespace kavrin::test

// What the trust decision checked is what a run uses: a trusted .kavrin file exchanged with
// another one again and again while runs start and call tools never has the other one's hooks
// run or its settings applied, whenever the exchange falls.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <stdio.h>

#include <atomic>
#include <thread>

#include "base/sha256.h"
#include "oneshot_fixture.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;

class WorkspaceSwapTest : public OneshotTest {
 protected:
  WorkspaceSwapTest() : work_dir(fs::canonical(work())) {}
  ~WorkspaceSwapTest() override { stop_swapping(); }

  // Stores a yes for exactly these bytes of settings.json and hooks.json, as answering the
  // question would (the store's digest: each file as absent, or present with its length and
  // bytes, settings first).
  void trust(const std::optional<std::string>& settings, const std::optional<std::string>& hooks) {
    std::string acc;
    for (const auto& file : {settings, hooks})
      acc += file ? "present " + std::to_string(file->size()) + "\n" + *file : "absent\n";
    base::Json store = {
        {work_dir.string(), {{"digest", base::sha256_hex(acc)}, {"trusted", true}}}};
    home_.root().write("config/trusted_workspaces.json", store.dump());
  }

  // Exchanges .kavrin/NAME and .kavrin/OTHER until stop_swapping.
  void swap_loop(const std::string& name, const std::string& other) {
    swapper =
        std::thread([this, a = work_dir / ".kavrin" / name, b = work_dir / ".kavrin" / other] {
          while (!stop)
            if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
              ++swaps;
        });
  }
  void stop_swapping() {
    stop = true;
    if (swapper.joinable()) swapper.join();
  }

  const fs::path work_dir;
  std::thread swapper;
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
};

size_t count_lines(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (const auto& l : split_lines(text)) n += l == line;
  return n;
}

// 200 tool calls, each loading the hooks anew while hooks.json and another file trade places.
TEST_F(WorkspaceSwapTest, TheOtherHooksFileNeverRuns) {
  const fs::path ran = home_.root().path() / "ran.txt";
  // Many hooks of an event that never comes make the file take a while to parse.
  auto hooks = [&](const std::string& who) {
    base::Json file = {
        {"PreToolUse", {{{"command", "echo " + who + " >> '" + ran.string() + "'"}}}},
        {"Notification", base::Json::array()}};
    for (int i = 0; i < 2000; ++i) file["Notification"].push_back({{"command", "true"}});
    return file.dump();
  };
  const std::string settings = R"({"disallowed_tools": ["web_fetch"]})";
  home_.root().write("work/.kavrin/settings.json", settings);
  home_.root().write("work/.kavrin/hooks.json", hooks("trusted"));
  home_.root().write("work/.kavrin/hooks.other.json", hooks("other"));
  trust(settings, hooks("trusted"));
  constexpr int kRuns = 4, kCalls = 50;
  std::vector<sse::ToolCallSpec> calls;
  for (int i = 0; i < kCalls; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    home_.root().write("work/" + name, name);
    calls.push_back({"c" + std::to_string(i), "read_file", base::Json{{"path", name}}.dump()});
  }
  reply_calls_every_run(calls);

  swap_loop("hooks.json", "hooks.other.json");
  for (int i = 0; i < kRuns; ++i) {
    auto r = run({"-p", "go", "--output-format", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  stop_swapping();

  const std::string log = read_file(ran);
  const size_t trusted = count_lines(log, "trusted"), other = count_lines(log, "other");
  EXPECT_EQ(other, 0u) << "the other file's hook ran, of " << kRuns * kCalls << " calls ("
                       << trusted << " ran the trusted one)";
  EXPECT_GT(trusted, 0u) << "the trusted hook never ran";
  EXPECT_GT(swaps.load(), 100) << "the files were hardly exchanged";
}

// 100 starts while settings.json (trusted: accept_edits) trades places with one asking for
// bypass: a command runs unasked only where bypass applies.
TEST_F(WorkspaceSwapTest, TheOtherSettingsFileNeverApplies) {
  // A long list that only tightens the gate makes the file take a while to parse.
  auto settings = [](const std::string& mode) {
    base::Json file = {{"permission_mode", mode}, {"disallowed_tools", base::Json::array()}};
    for (int i = 0; i < 5000; ++i) file["disallowed_tools"].push_back("tool_" + std::to_string(i));
    return file.dump();
  };
  const std::string trusted = settings("accept_edits");
  home_.root().write("work/.kavrin/settings.json", trusted);
  home_.root().write("work/.kavrin/settings.other.json", settings("bypass"));
  trust(trusted, std::nullopt);
  const fs::path ran = work_dir / "ran.txt";
  reply_calls_every_run({{"c1", "run_command", base::Json{{"command", "touch ran.txt"}}.dump()}});

  swap_loop("settings.json", "settings.other.json");
  constexpr int kStarts = 100;
  int bypassed = 0, ignored = 0;
  for (int i = 0; i < kStarts; ++i) {
    auto r =
        run({"-p", "go", "--output-format", "json"}, {{"KAVRIN_CONFIRMATION_TIMEOUT_MS", "1"}});
    if (fs::exists(ran)) ++bypassed;
    if (r.err.find("未受信任") != std::string::npos) ++ignored;
    fs::remove(ran);
  }
  stop_swapping();

  EXPECT_EQ(bypassed, 0) << "starts that ran the command unasked, of " << kStarts << " (" << ignored
                         << " met the other file)";
  EXPECT_GT(ignored, 0) << "no start met the other file";
  EXPECT_GT(swaps.load(), 100) << "the files were hardly exchanged";
}

}  // namespace
}  // namespace kavrin::test

// `sessions`, `stats` and the resume picker through the kavrin binary, on sessions written by
// the store the chat saves with.
#include <gtest/gtest.h>

#include <fstream>

#include "kavrin_run.h"
#include "session/session_paths.h"
#include "session/session_store.h"
#include "tmux_session.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;

// Saves a conversation with the given first user message, then fixes its times and title.
void save(const KavrinHome& home, const std::string& id, const std::string& first_user,
          const std::string& created, const std::string& updated,
          std::optional<std::string> title = std::nullopt, size_t extra = 0) {
  fs::path dir = session::sessions_root(home.work_dir()) / id;
  auto ctx = context::new_conversation_context("system");
  ctx.messages.push_back(llm::Message::user(first_user));
  for (size_t i = 0; i < extra; ++i) ctx.messages.push_back(llm::Message::assistant("a"));
  auto manifest = session::new_session_manifest(id, home.work_dir());
  ASSERT_TRUE(session::save_session(dir, ctx, manifest).ok());
  manifest.created_at = created;
  manifest.updated_at = updated;
  manifest.estimated_tokens = 100 * (extra + 1);
  manifest.title = std::move(title);
  ASSERT_TRUE(session::write_manifest(dir, manifest).ok());
}

class SessionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    save(home_, "s-old", "用户执行了命令 `git status` 并得到输出", "2025-01-01T00:00:00Z",
         "2025-01-02T00:00:00Z");
    save(home_, "s-new", "hello", "2025-01-03T00:00:00Z", "2025-01-05T00:00:00Z",
         "My \x1b[31mtitle\x07", 2);
    save(home_, "s_mid", "   ", "2025-01-04T00:00:00Z", "2025-01-03T00:00:00Z", "", 1);
  }
  fs::path dir(const std::string& id) const {
    return session::sessions_root(home_.work_dir()) / id;
  }
  KavrinHome home_;
};

TEST_F(SessionCommands, ListIsNewestFirstWithCleanTitles) {
  const std::string expected =
      "s-new\t2025-01-05T00:00:00Z\t4 条\tMy [31mtitle\n"
      "s_mid\t2025-01-03T00:00:00Z\t3 条\t\n"
      "s-old\t2025-01-02T00:00:00Z\t2 条\t!git status\n";
  for (auto args : std::vector<std::vector<std::string>>{{"sessions"}, {"sessions", "list"}}) {
    auto r = home_.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
  }
  KavrinHome empty;
  auto r = empty.run({"sessions"});
  EXPECT_EQ(r.out, "本工作区暂无保存的会话（运行 kavrin chat 开始一个）\n");
}

TEST_F(SessionCommands, DeleteRefusesBadIdsAndKeepsWhatItDoesNotOwn) {
  struct Case {
    std::string id;
    std::string err;
  };
  const Case refused[] = {
      {"../x", "Error: 非法会话 id：../x\n"},
      {"a.b", "Error: 非法会话 id：a.b\n"},
      {std::string(129, 'a'), "Error: 非法会话 id：" + std::string(129, 'a') + "\n"},
      {"nope", "Error: 会话不存在：nope（kavrin sessions 查看）\n"},
  };
  for (const auto& c : refused) {
    auto r = home_.run({"sessions", "delete", c.id});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  auto ok = home_.run({"sessions", "delete", " s-old "});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "已删除会话： s-old \n");
  EXPECT_FALSE(fs::exists(dir("s-old")));

  // A linked session folder: only the link goes, never what it points at.
  fs::path outside = home_.root() / "outside";
  fs::create_directories(outside);
  fs::copy(dir("s_mid"), outside, fs::copy_options::recursive);
  fs::create_directory_symlink(outside, dir("linked"));
  auto linked = home_.run({"sessions", "delete", "linked"});
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir("linked"))));
  EXPECT_TRUE(fs::exists(outside / "manifest.json"));
}

TEST_F(SessionCommands, RenameSetsCutsAndClearsTheTitle) {
  std::string long_title;
  for (int i = 0; i < 100; ++i) long_title += "题";
  auto r = home_.run({"sessions", "rename", "s-old", "  " + long_title + " "});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string cut;
  for (int i = 0; i < 60; ++i) cut += "题";
  EXPECT_EQ(r.out, "已重命名会话 s-old → " + cut + "\n");
  auto manifest = session::read_manifest(dir("s-old"));
  ASSERT_TRUE(manifest.ok());
  EXPECT_EQ(manifest->title, cut);
  EXPECT_EQ(manifest->updated_at, "2025-01-02T00:00:00Z");  // the list order stays

  auto cleared = home_.run({"sessions", "rename", "s-new", "   "});
  EXPECT_EQ(cleared.out, "已清除 s-new 的自定义标题（恢复自动提取）\n");
  EXPECT_FALSE(has(read_file(dir("s-new") / "manifest.json"), "\"title\""));
  EXPECT_TRUE(has(home_.run({"sessions"}).out, "s-new\t2025-01-05T00:00:00Z\t4 条\thello\n"));

  auto missing = home_.run({"sessions", "rename", "ghost", "t"});
  EXPECT_EQ(missing.err, "Error: 会话不存在：ghost（kavrin sessions 查看）\n");
  std::ofstream(dir("s_mid") / "manifest.json") << "{\"version\": 1}";
  auto broken = home_.run({"sessions", "rename", "s_mid", "t"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(has(broken.err, "missing field `session_id`")) << broken.err;
  // The broken session is gone from the list but can still be deleted.
  EXPECT_FALSE(has(home_.run({"sessions"}).out, "s_mid"));
  EXPECT_EQ(home_.run({"sessions", "delete", "s_mid"}).status, 0);
}

TEST_F(SessionCommands, StatsSummarisesTheManifests) {
  auto r = home_.run({"stats"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "会话统计（共 3 个会话）：\n"
            "  总消息数：9（平均 3 条/会话）\n"
            "  总 tokens（估算）：600（平均 200 tokens/会话）\n"
            "  最早会话：s-old（创建于 2025-01-01T00:00:00Z）\n"
            "  最近会话：s_mid（更新于 2025-01-03T00:00:00Z）\n");
  KavrinHome empty;
  empty.root().write("work/.kavrin/sessions/x/manifest.json", "{");
  empty.root().write("work/.kavrin/sessions/stray.txt", "");
  EXPECT_EQ(empty.run({"stats"}).out, "本工作区暂无会话数据（运行 kavrin chat 开始一个会话）\n");
}

// A save that fails after the manifest (written first) and before the log leaves a manifest
// counting messages the log lacks; so does a manifest of a build that does not say which log it
// counts. The list and the totals give what the log holds.
TEST(SessionCounts, TheListCountsOnlyMessagesTheLogHolds) {
  KavrinHome home;
  const fs::path root = session::sessions_root(home.work_dir());
  auto conversation = [](size_t answers) {
    auto ctx = context::new_conversation_context("system");
    ctx.messages.push_back(llm::Message::user("hello"));
    for (size_t i = 0; i < answers; ++i) ctx.messages.push_back(llm::Message::assistant("a"));
    return ctx;
  };
  // Saved whole: 3 messages, as the manifest says.
  auto whole = session::new_session_manifest("s-whole", home.work_dir());
  ASSERT_TRUE(session::save_session(root / "s-whole", conversation(1), whole).ok());
  // Saved with 3, then a save of 7 stopped before the log.
  auto failed = session::new_session_manifest("s-failed", home.work_dir());
  ASSERT_TRUE(session::save_session(root / "s-failed", conversation(1), failed).ok());
  session::SessionStore stopped(root / "s-failed", {.stop_before = [](std::string_view name) {
                                  return name == "messages.jsonl";
                                }});
  ASSERT_TRUE(stopped.load().ok());
  ASSERT_FALSE(stopped.save(conversation(5), failed).ok());
  ASSERT_EQ(session::read_manifest(root / "s-failed")->msg_count, 7u);
  // Saved with 3, its manifest then rewritten without the log's size and a count of 9.
  auto older = session::new_session_manifest("s-older", home.work_dir());
  ASSERT_TRUE(session::save_session(root / "s-older", conversation(1), older).ok());
  older.log_bytes.reset();
  older.msg_count = 9;
  ASSERT_TRUE(session::write_manifest(root / "s-older", older).ok());

  auto r = home.run({"sessions"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* id : {"s-whole", "s-failed", "s-older"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(has(r.out, std::string(id) + "\t")) << r.out;
    size_t row = r.out.find(std::string(id) + "\t");
    std::string line = r.out.substr(row, r.out.find('\n', row) - row);
    EXPECT_TRUE(has(line, "\t3 条\t")) << line;
  }
  auto stats = home.run({"stats"});
  EXPECT_TRUE(has(stats.out, "总消息数：9（平均 3 条/会话）")) << stats.out;
}

TEST_F(SessionCommands, ListLoadsNoModuleAndStartsNoThread) {
  std::string trace;
  auto r = home_.run_traced({"sessions", "list"}, trace);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(trace.empty());
  EXPECT_FALSE(has(trace, "libkavrin-")) << trace;
  EXPECT_FALSE(has(trace, "clone(") || has(trace, "clone3(")) << trace;
  EXPECT_TRUE(has(trace, "s-new/manifest.json")) << trace;
}

// Manifests of a build that did not record their log's size: `doctor` and `chat --continue`,
// which show no count, open no log but the one resumed; `sessions` counts each log once and
// writes the count back with the log's size.
TEST_F(SessionCommands, OnlyAShownCountReadsTheLogsAndWritesTheCountBack) {
  for (const char* id : {"s-old", "s-new", "s_mid"}) {
    auto m = session::read_manifest(dir(id)).value();
    m.log_bytes.reset();
    ASSERT_TRUE(session::write_manifest(dir(id), m).ok());
  }
  std::string trace;
  auto doctor = home_.run_traced({"doctor"}, trace);
  EXPECT_TRUE(has(doctor.out, "保存的会话：3 个")) << doctor.out << doctor.err;
  EXPECT_FALSE(has(trace, "messages.jsonl")) << trace;
  ASSERT_EQ(home_.run({"config", "set", "llm_api_key", "sk-test"}).status, 0);
  auto resumed = home_.run_traced({"chat", "--continue"}, trace);
  EXPECT_TRUE(has(trace, "s-new/messages.jsonl")) << resumed.out << resumed.err;
  EXPECT_FALSE(has(trace, "s-old/messages.jsonl") || has(trace, "s_mid/messages.jsonl")) << trace;
  for (const char* id : {"s-old", "s-new", "s_mid"})
    EXPECT_FALSE(session::read_manifest(dir(id))->log_bytes) << id;

  auto listed = home_.run({"sessions"});
  EXPECT_TRUE(has(listed.out, "s-new\t2025-01-05T00:00:00Z\t4 条")) << listed.out;
  for (const char* id : {"s-old", "s-new", "s_mid"}) {
    SCOPED_TRACE(id);
    auto m = session::read_manifest(dir(id)).value();
    EXPECT_EQ(m.log_bytes, fs::file_size(dir(id) / "messages.jsonl"));
  }
  EXPECT_EQ(home_.run({"sessions"}).out, listed.out);
}

// The picker of `chat --resume` at a real terminal.
std::string picker_command(const KavrinHome& home, const std::string& args) {
  return "cd '" + home.work_dir().string() + "' && env KAVRIN_CONFIG_DIR='" +
         home.config_dir().string() + "' NO_COLOR=1 '" + kavrin_binary().string() + "' " + args +
         " 2>&1; echo \"exit=$?\"; sleep 60";
}

TEST_F(SessionCommands, PickerChoosesWithArrowsAndEnter) {
  TmuxSession tmux(picker_command(home_, "chat --resume"));
  ASSERT_TRUE(tmux.started());
  std::string screen = tmux.wait_for("s-old · 2 条");
  EXPECT_TRUE(has(screen, "选择要恢复的会话")) << screen;
  EXPECT_TRUE(has(screen, "> s-new · 4 条 · My [31mtitle")) << screen;
  EXPECT_TRUE(has(screen, "  s_mid · 3 条 · (无标题)")) << screen;
  tmux.keys({"Down", "Down", "Up"});
  EXPECT_TRUE(has(tmux.wait_for("> s_mid"), "> s_mid")) << tmux.screen();
  tmux.keys({"Enter"});
  screen = tmux.wait_for("选择要恢复的会话: s_mid · 3 条 · (无标题)");
  EXPECT_TRUE(has(screen, "选择要恢复的会话: s_mid · 3 条 · (无标题)")) << screen;
  EXPECT_FALSE(has(screen, "s-old · 2 条")) << screen;  // the list is cleared
}

TEST_F(SessionCommands, PickerCancelsWithEscOrQ) {
  for (const char* key : {"Escape", "q"}) {
    SCOPED_TRACE(key);
    TmuxSession tmux(picker_command(home_, "chat --resume"));
    ASSERT_TRUE(tmux.started());
    tmux.wait_for("s-old · 2 条");
    tmux.keys({"Down", key});
    // Sessions exist: the chat starts fresh and says so, not that there are none.
    std::string screen = tmux.wait_for("未恢复会话，开始新的对话");
    EXPECT_FALSE(has(screen, "本工作区暂无保存的会话")) << screen;
    EXPECT_FALSE(has(screen, "s-old · 2 条")) << screen;
  }
  // Without a saved session nothing is drawn.
  KavrinHome empty;
  TmuxSession tmux(picker_command(empty, "chat --fork"));
  ASSERT_TRUE(tmux.started());
  std::string screen = tmux.wait_for("exit=");
  EXPECT_TRUE(has(screen, "本工作区暂无保存的会话")) << screen;
  EXPECT_FALSE(has(screen, "选择要恢复的会话")) << screen;
}

}  // namespace
}  // namespace kavrin::test

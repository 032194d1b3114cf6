// The chat's commands for sessions, cost and context, model, profile and configuration, and
// modes and maintenance, through the built binary: at a tmux terminal where a picker or the
// table needs one, else with the lines piped in.
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "chat_fixture.h"
#include "platform/process.h"
#include "support/hostile_git.h"
#include "support/test_util.h"
#include "tls_server.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Fixture for the slash-command tests, built on ChatTest: it supplies two ways to drive the binary
// (piped stdin through chat(), or a tmux pane through terminal()) and two ways to seed the work
// dir (a hand-written saved session, or git commits).
class SlashCommandsTest : public ChatTest {
 protected:
  // The variables every piped chat gets by default: a test key and the fake server as the API
  // base. ProfilesTest passes with_key false to drop them, so the profiles' own endpoints and keys
  // are the ones the chat sees.
  EnvList key_env() const {
    return {{"KAVRIN_LLM_API_KEY", "sk-test"}, {"KAVRIN_LLM_API_BASE", server_.base_url()}};
  }

  // `kavrin chat ARGS` with the lines on standard input.
  KavrinResult chat(const std::vector<std::string>& lines, std::vector<std::string> args = {},
                    EnvList env = {}, bool with_key = true) const {
    // Each line ends with a newline, so the chat reads exactly one input line per element, in
    // order. When stdin runs out after the last line, the chat is expected to exit, and the tests
    // check for status 0.
    std::string input;
    for (const auto& l : lines) input += l + "\n";
    // The caller's env is appended after the key pair rather than merged into it, so a test can
    // add variables such as the downloads base and the CA file without losing the key.
    EnvList all = with_key ? key_env() : EnvList{};
    all.insert(all.end(), env.begin(), env.end());
    // "chat" goes in front of the caller's arguments, so {"--resume", "small"} runs as `kavrin
    // chat --resume small`.
    args.insert(args.begin(), "chat");
    return home_.run(args, all, input);
  }

  // The chat at a tall tmux pane with standard error on the pane too (the pickers draw there).
  std::unique_ptr<TmuxSession> terminal(const std::string& args, int height = 60) {
    // The inherited key variables are unset before the test key is set, so a key from the
    // developer's shell never reaches the fake server. The downloads base points at a local
    // address where the update check cannot connect, which the /upgrade row of the command table
    // expects. The echo prints the exit status on the pane, and the sleep keeps the pane open long
    // enough for wait_for("[exit ") to read it.
    std::string cmd = "cd '" + work().string() +
                      "' && env -u KAVRIN_LLM_API_KEY -u OPENAI_API_KEY KAVRIN_CONFIG_DIR='" +
                      home_.config_dir().string() +
                      "' KAVRIN_LOG=error NO_COLOR=1 KAVRIN_DOWNLOADS_BASE=https://127.0.0.1:9/ "
                      "KAVRIN_LLM_API_KEY=sk-test KAVRIN_LLM_API_BASE='" +
                      server_.base_url() + "' '" + kavrin_binary().string() + "' " + args +
                      "; echo \"[exit $?]\"; sleep 60";
    // The pane is 120 columns wide; its height is set per caller, and the command table asks for
    // 1500 rows so that no earlier answer scrolls out of what screen() returns.
    auto tmux = std::make_unique<TmuxSession>(cmd, 120, height);
    EXPECT_TRUE(tmux->started());
    return tmux;
  }

  // A saved session made by hand: (role, text) messages and the manifest's token estimate.
  void write_session(const std::string& id,
                     const std::vector<std::pair<std::string, std::string>>& messages,
                     uint64_t estimated_tokens) {
    // Builds messages.jsonl with one JSON object per line, in the same form that log_records in
    // the other tests reads back.
    std::string log;
    for (const auto& [role, text] : messages) {
      // ordered_json keeps the keys in the order they are set, so each line reads ts, role,
      // content.
      nlohmann::ordered_json m;
      m["ts"] = "2026-01-01T00:00:00Z";
      m["role"] = role;
      m["content"] = text;
      log += m.dump() + "\n";
    }
    nlohmann::ordered_json manifest;
    manifest["version"] = 1;
    manifest["session_id"] = id;
    manifest["work_dir"] = work().string();
    manifest["committed_epoch"] = 0;
    // The count is taken from the vector, so it always matches the lines written. estimated_tokens
    // is passed through as given: CostContextAndTheNotificationHook sets it to 1000 for "small"
    // and to 0 for "large".
    manifest["msg_count"] = messages.size();
    manifest["estimated_tokens"] = estimated_tokens;
    manifest["created_at"] = "2026-01-01T00:00:00Z";
    manifest["updated_at"] = "2026-01-01T00:00:00Z";
    // The path is relative to the home root, which places the session under
    // work/.kavrin/sessions/<id>, where `chat --resume <id>` looks for it.
    std::string dir = "work/.kavrin/sessions/" + id + "/";
    home_.root().write(dir + "messages.jsonl", log);
    home_.root().write(dir + "manifest.json", manifest.dump(2));
  }

  // Runs git in the work dir with a name and email supplied through -c, so commits succeed without
  // any user git identity. The result is discarded; a failure here would only show later as a
  // missing diff.
  void git(const std::vector<std::string>& args) {
    platform::ProcessSpec spec;
    spec.argv = {"git", "-c", "user.name=t", "-c", "user.email=t@t"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = work();
    (void)platform::run_capture(spec, std::chrono::seconds(20));
  }
};

// Every command of this table runs at a terminal and answers with its own line; none answers
// that it is missing.
TEST_F(SlashCommandsTest, EveryCommandAnswersAtTheTerminal) {
  // Each row pairs a command line with a piece of the answer it must print. Pairs such as /clear
  // and /new, /rewind and /undo, /context and /usage, and /permissions and /allowed-tools expect
  // the same text.
  struct Row {
    const char* line;
    const char* answer;
  } rows[] = {
      {"/clear", "[新会话] 上一个会话已保存为 "},
      {"/new", "[新会话] 上一个会话已保存为 "},
      {"/sessions", " 1 条"},
      {"/rewind", "[回滚] 没有可回滚的回合"},
      {"/undo", "[回滚] 没有可回滚的回合"},
      {"/export", "[导出] kavrin-export-"},
      {"/search nothing-here", "  [搜索] 「nothing-here」无命中"},
      {"/compact", "[压缩] 无需压缩（上下文未超限）"},
      {"/retry", "  [retry] 没有可重试的用户消息"},
      {"/draft", "  [draft] 草稿模式已开启"},
      {"/draft off", "  [draft] 草稿模式已关闭"},
      {"/review", "  [review] 没有未提交的改动（git diff HEAD 为空）"},
      {"/fix", "  [fix] 没有失败的 ! 命令记录"},
      {"/inspect", "[inspect] 系统提示共 "},
      {"/cost", "  会话估算：输入 "},
      {"/context", "  上下文 "},
      {"/usage", "  上下文 "},
      {"/model gpt-4o", "[模型] → gpt-4o"},
      {"/profile", "  当前只有默认配置（"},
      {"/config", "  当前配置："},
      {"/think", "  [思考] 当前：关"},
      {"/plan off", "  [plan] 规划模式已关闭"},
      {"/todo", "  [todo] 暂无任务"},
      {"/permissions", "  权限模式：default"},
      {"/allowed-tools", "  权限模式：default"},
      {"/upgrade", "  [upgrade] 无法连接更新服务"},
      {"/init", "已生成 "},
  };
  // With no arguments the pane runs the chat itself, because the binary is started with the empty
  // argument string.
  auto tmux = terminal("", 1500);
  tmux->wait_for("│ ❯ work");
  for (const auto& row : rows) {
    // The occurrences already on screen are counted first. Rows that share an answer, such as
    // /clear followed by /new, then need one more occurrence instead of matching the earlier one.
    size_t before = count_of(tmux->screen(), row.answer);
    line(*tmux, row.line);
    std::string screen = wait_count(*tmux, row.answer, before + 1);
    EXPECT_GT(count_of(screen, row.answer), before) << row.line;
  }
  std::string screen = tmux->screen();
  // Besides its failure line, /upgrade also prints its start line.
  EXPECT_THAT(screen, HasSubstr("  [upgrade] 检查并升级…\n"));
  // No row's answer is a placeholder: neither the "not yet implemented" text nor "not available"
  // appears anywhere.
  EXPECT_THAT(screen, Not(HasSubstr("尚未实现")));
  EXPECT_THAT(screen, Not(HasSubstr("not available")));
  line(*tmux, "/exit");
  EXPECT_THAT(tmux->wait_for("[exit "), HasSubstr("[exit 0]"));
}

// Three turns, each made of a write_file call and an answer, then four rewinds.
TEST_F(SlashCommandsTest, RewindRestoresMessagesAndFilesTurnByTurn) {
  // Replies are used up in order: two per turn (the call, then the text after its result), one for
  // delta-turn, and one for fresh start.
  reply_call("c1", "write_file", {{"path", "f.txt"}, {"content", "one"}});
  reply_text("answer-one");
  reply_call("c2", "write_file", {{"path", "f.txt"}, {"content", "two"}});
  reply_text("t2");
  reply_call("c3", "write_file", {{"path", "g.txt"}, {"content", "three"}});
  reply_text("t3");
  reply_text("after rewinds");
  reply_text("after clear");
  auto r = chat({"alpha-turn", "beta-turn", "gamma-turn", "/rewind", "/rewind", "/rewind",
                 "/rewind", "delta-turn", "/clear", "fresh start", "/sessions"},
                {"--permission-mode", "accept_edits"});
  // Three turns of four messages plus the system prompt make 13 messages. Each rewind removes one
  // turn: 13 → 9 → 5 → 1, and the fourth finds nothing to remove.
  ASSERT_EQ(r.status, 0) << r.err;
  // Each turn holds four messages: the question, the call, its result and the answer.
  EXPECT_THAT(r.out, HasSubstr("[回滚] 已恢复到上一回合（9 条消息）\n"));
  EXPECT_THAT(r.out, HasSubstr("[回滚] 已恢复到上一回合（5 条消息）\n"));
  EXPECT_THAT(r.out, HasSubstr("[回滚] 已恢复到上一回合（1 条消息）\n"));
  EXPECT_THAT(r.out, HasSubstr("[回滚] 没有可回滚的回合\n"));
  // Rewinding all three turns undoes every write: f.txt, written twice, and g.txt both disappear,
  // because neither existed before the first turn.
  EXPECT_FALSE(std::filesystem::exists(work() / "f.txt"));
  EXPECT_FALSE(std::filesystem::exists(work() / "g.txt"));
  // The request after the rewinds carries none of the rewound turns.
  std::string after = server_.requests()[6].body;
  EXPECT_THAT(after, HasSubstr("delta-turn"));
  EXPECT_THAT(after, Not(HasSubstr("alpha-turn")));
  EXPECT_THAT(after, Not(HasSubstr("answer-one")));
  // /clear saved the old session; the next turn went to the new one; both are listed.
  size_t listed = r.out.find("fresh start");
  ASSERT_NE(listed, std::string::npos);
  // After "fresh start", /sessions lists two sessions, each entry followed by a tab after the
  // message count.
  EXPECT_EQ(count_of(r.out.substr(listed), " 条\t"), 2u) << r.out.substr(listed);
  // Request 7 comes from the session started by /clear, so delta-turn is not in it.
  EXPECT_THAT(server_.requests()[7].body, Not(HasSubstr("delta-turn")));
}

// A rewind puts back every change it can (a deleted executable with its mode) and lists the one
// it cannot (a file over the snapshot cap), which the tool's result said at the time.
TEST_F(SlashCommandsTest, RewindRevertsWhatItCanAndListsWhatItCannot) {
  namespace fs = std::filesystem;
  // Four files cover four cases: an executable to delete, a small file to rewrite, a copy source,
  // and a copy target too large to snapshot.
  home_.root().write("work/tool.sh", "#!/bin/sh\n");
  fs::permissions(work() / "tool.sh", fs::perms(0755));
  home_.root().write("work/small.txt", "s0");
  home_.root().write("work/new.txt", "copied");
  fs::path big = home_.root().write("work/big.bin", "");
  // One byte over 64 MiB, which is just past the limit named in the tool's note.
  fs::resize_file(big, (64ull << 20) + 1);  // sparse: no disk is used
  reply_call("c1", "delete_path", {{"path", "tool.sh"}});
  // The copy overwrites big.bin. Its old content is over the cap and is not kept, so this change
  // is the one the rewind cannot undo.
  reply_call("c2", "copy_path", {{"source_path", "new.txt"}, {"destination_path", "big.bin"}});
  reply_call("c3", "write_file", {{"path", "small.txt"}, {"content", "s1"}});
  reply_text("changed");
  auto r = chat({"change things", "/rewind"}, {"--permission-mode", "bypass"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Request 0 asks the question, request 1 carries the delete result, and request 2 carries the
  // copy result with its note.
  EXPECT_THAT(
      server_.requests()[2].body,
      HasSubstr("Note: this change cannot be undone: " + big.string() + " is larger than 64 MB"));
  EXPECT_EQ(read_file(work() / "tool.sh"), "#!/bin/sh\n");
  // The deleted script comes back with its mode as well as its content.
  EXPECT_EQ(fs::status(work() / "tool.sh").permissions(), fs::perms(0755));
  EXPECT_EQ(read_file(work() / "small.txt"), "s0");
  // big.bin keeps the copied text after the rewind, because there is no earlier content to
  // restore.
  EXPECT_EQ(read_file(big), "copied");
  EXPECT_THAT(r.out, HasSubstr("[回滚] 以下改动无法撤销：\n  · 无法恢复：" + big.string() +
                               " 修改前的内容未保存\n"));
}

// 26 hits in all: 14 from the saved session (7 questions and 7 answers; the system text "abcd" has
// no keyword) and 12 from six live turns.
TEST_F(SlashCommandsTest, SearchShowsTwentyHitsGroupedBySession) {
  // Each message holds the keyword: an older session of 14, then 6 turns of two messages.
  std::vector<std::pair<std::string, std::string>> older = {{"system", "abcd"}};
  for (int i = 0; i < 7; ++i) {
    older.emplace_back("user", "needle question " + std::to_string(i));
    older.emplace_back("assistant", "needle answer " + std::to_string(i));
  }
  // The estimate is 0 because search does not use it.
  write_session("older", older, 0);
  std::vector<std::string> lines;
  for (int i = 7; i < 13; ++i) {
    reply_text("needle answer " + std::to_string(i));
    lines.push_back("needle question " + std::to_string(i));
  }
  lines.push_back("/search needle");
  // A keyword of only spaces counts as empty and gets the usage line.
  lines.push_back("/search    ");
  auto r = chat(lines);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("  [搜索] 「needle」命中 26 条（显示前 20 条）：\n"));
  std::string shown = r.out.substr(r.out.find("命中 26 条"));
  // Twenty shown hits group into two session headers. The newest session's 12 come first, then 8
  // of the older session's 14, which makes 10 user lines and 10 assistant lines; the remaining 6
  // are summed up in one line.
  EXPECT_EQ(count_of(shown, "    ── "), 2u);
  EXPECT_EQ(count_of(shown, "      [你] "), 10u);
  EXPECT_EQ(count_of(shown, "      [Kavrin] "), 10u);
  EXPECT_THAT(shown, HasSubstr("    … 其余 6 条略（结果按会话分组，新会话在前）\n"));
  // The newest session comes first: its 12 hits, then 8 of the older one.
  EXPECT_LT(shown.find("needle question 12"), shown.find("needle question 0"));
  EXPECT_THAT(r.out, HasSubstr("  [搜索] 用法：/search <关键词>（跨全部会话全文搜索）\n"));
}

TEST_F(SlashCommandsTest, CompactRunsThePreCompactHooks) {
  // The hook's command writes whatever it receives on stdin into precompact.json, so the test can
  // read the payload afterwards.
  home_.root().write("config/hooks.json", R"({"PreCompact":[{"command":"cat > ')" +
                                              (work() / "precompact.json").string() + R"('"}]})");
  auto r = chat({"/compact"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A fresh chat holds only its system prompt, hence message_count 1. It is far under the window,
  // so after the hook runs, /compact reports that there is nothing to do.
  EXPECT_THAT(r.out, HasSubstr("[压缩] 正在整理上下文…\n[压缩] 无需压缩（上下文未超限）\n"));
  auto payload = nlohmann::json::parse(read_file(work() / "precompact.json"));
  EXPECT_EQ(payload["message_count"], 1);
  EXPECT_GT(payload["estimated_tokens"].get<uint64_t>(), 0u);

  // Exit status 2 from the hook refuses the compaction: the refusal is printed, the "organising"
  // line never appears, and no request is made.
  home_.root().write("config/hooks.json",
                     R"({"PreCompact":[{"command":"echo not now >&2; exit 2"}]})");
  auto refused = chat({"/compact"});
  EXPECT_THAT(refused.out, HasSubstr("[压缩] 被 hook 拒绝："));
  EXPECT_THAT(refused.out, Not(HasSubstr("正在整理")));
  // This count covers both chats, so neither one made a request.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(SlashCommandsTest, ReviewCutsTheDiffAndExportWritesMarkdown) {
  // A committed one-line file is then grown by 45000 characters, which makes the uncommitted diff
  // longer than the 40000-character cut.
  home_.root().write("work/big.txt", "start\n");
  git({"add", "big.txt"});
  git({"commit", "-q", "-m", "base"});
  home_.root().write("work/big.txt", "start\n" + std::string(45000, 'x') + "\n");
  reply_text("reviewed");
  // "out/t.md" fails because the out folder does not exist. The bare /export writes a file with a
  // generated name into the work dir.
  auto r = chat({"/review", "/export out/t.md", "/export"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string prompt = user_text(0);
  EXPECT_TRUE(prompt.starts_with("请审查以下未提交的 git 改动。")) << prompt.substr(0, 100);
  // The diff starts right after "<diff>\n" (7 bytes), so the distance from there to the truncation
  // note is exactly the kept 40000 characters.
  size_t cut = prompt.find("\n\n... [diff truncated at 40000 chars, total ");
  ASSERT_NE(cut, std::string::npos);
  EXPECT_EQ(cut - (prompt.find("<diff>\n") + 7), 40000u);
  EXPECT_TRUE(prompt.ends_with("]\n</diff>"));
  // The relative target's folder does not exist: the export says so.
  EXPECT_THAT(r.out, HasSubstr("[导出失败] "));
  size_t at = r.out.find("[导出] kavrin-export-");
  ASSERT_NE(at, std::string::npos);
  // The prefix "[导出] " is 9 bytes in UTF-8 (1 + 3 + 3 + 1 + 1), so the name runs from at + 9 to
  // the end of the line.
  std::string name = r.out.substr(at + 9, r.out.find('\n', at) - at - 9);
  std::string md = read_file(work() / name);
  EXPECT_THAT(md, HasSubstr("# Kavrin 会话导出"));
  EXPECT_THAT(md, HasSubstr("reviewed"));
}

// The repository's configuration names programs for the diff, the pager and the monitor and
// asks for colour: /review starts none of them and the prompt carries no colour.
TEST_F(SlashCommandsTest, ReviewRunsNoRepositoryProgramAndSendsNoColour) {
  auto marker = home_.root() / "planted-ran";
  // The planted config makes any program it names create the marker, so if the marker is absent,
  // none of them ran.
  plant_hostile_git_config(work(), marker);
  // The home .gitconfig asks for colour everywhere. has_escape checks that no request body carries
  // terminal colour codes anyway.
  home_.root().write(".gitconfig", "[color]\n\tui = always\n");
  reply_text("reviewed");
  auto r = chat({"/review"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string prompt = user_text(0);
  EXPECT_THAT(prompt, HasSubstr("<diff>\ndiff --git a/a.txt b/a.txt\n"));
  EXPECT_THAT(prompt, HasSubstr("\n one\n+two\n</diff>"));
  for (const auto& request : server_.requests()) EXPECT_FALSE(has_escape(request.body));
  EXPECT_FALSE(std::filesystem::exists(marker)) << read_file(marker);
}

// A partial clone whose promisor remote names a program for its transport, and a repository
// whose core.worktree names a folder outside the work dir: /review runs no program, says the
// failed diff with git's status and first error line instead of "no changes", and sends
// nothing of the other folder.
TEST_F(SlashCommandsTest, ReviewFetchesNothingSaysAFailureAndStaysInTheWorkTree) {
  const auto marker = home_.root() / "fetch-ran";
  // The transport command appends to the marker file, so an existing marker would mean /review
  // triggered a lazy fetch.
  plant_lazy_fetch(work(), "ssh://x/y",
                   {{"core.sshCommand", "sh -c 'echo ran >> \"" + marker.string() + "\"' --"}});
  auto failed = chat({"/review"});
  ASSERT_EQ(failed.status, 0) << failed.err;
  // The diff fails with status 128 and git's first error line. The chat reports that rather than
  // treating the empty output as a clean tree, and it sends nothing to the model.
  EXPECT_THAT(failed.out, HasSubstr("  [review] git diff failed (exit 128): fatal: "));
  EXPECT_THAT(failed.out, Not(HasSubstr("没有未提交的改动")));
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(marker)) << read_file(marker);

  std::filesystem::remove_all(work());
  std::filesystem::create_directories(work());
  plain_git(work(), {"init", "-q"});
  const std::string secret = "SECRET-KEY-TEXT";
  // core.worktree points at a folder holding the secret text. The review must diff the work dir's
  // own a.txt and never the foreign tree.
  plant_foreign_work_tree(work(), home_.root() / "elsewhere", secret);
  home_.root().write("work/a.txt", "one\ntwo\n");
  reply_text("reviewed");
  auto r = chat({"/review"});
  ASSERT_EQ(r.status, 0) << r.err;
  // This is the first request of the second chat run, so user_text(0) holds the second run's
  // prompt.
  EXPECT_THAT(user_text(0), HasSubstr("\n one\n+two\n</diff>"));
  for (const auto& request : server_.requests())
    EXPECT_EQ(request.body.find(secret), std::string::npos);

  // Before the first commit there is no HEAD: every staged file is uncommitted.
  std::filesystem::remove_all(work());
  std::filesystem::create_directories(work());
  // The repository is recreated once more, and the new file is only staged, never committed, so no
  // HEAD exists yet.
  plain_git(work(), {"init", "-q"});
  home_.root().write("work/n.txt", "new\n");
  plain_git(work(), {"add", "n.txt"});
  reply_text("reviewed again");
  auto fresh = chat({"/review"});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  // user_text(1) is this chat's prompt: the server's requests accumulate across runs, and the
  // foreign-tree run made the first one.
  EXPECT_THAT(user_text(1), HasSubstr("+new\n</diff>"));
}

TEST_F(SlashCommandsTest, RetryFixAndInspect) {
  reply_text("first answer");
  reply_text("second answer");
  reply_text("fixed");
  reply_text("fixed again");
  // Each /retry and /fix is tried once before anything exists to act on, then once after.
  auto r = chat({"/retry", "/fix", "what now", "/retry", "!ls no-such-file", "/fix", "/inspect"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("  [retry] 没有可重试的用户消息\n"));
  EXPECT_THAT(r.out, HasSubstr("  [retry] 重新生成上次回答：what now\n"));
  // The retried question is in the conversation once, without the first answer.
  std::string retried = server_.requests()[1].body;
  EXPECT_EQ(count_of(retried, "what now"), 1u);
  EXPECT_THAT(retried, Not(HasSubstr("first answer")));
  EXPECT_THAT(r.out,
              HasSubstr("  [fix] 没有失败的 ! 命令记录（!命令失败后可用 /fix 让模型修复）\n"));
  // The failed "!" line went to the model as a prompt of its own; /fix sends it again.
  std::string fix = user_text(3);
  EXPECT_THAT(fix, HasSubstr("用户执行了命令 `ls no-such-file` 但失败了"));
  EXPECT_THAT(fix, HasSubstr("\n\n请诊断失败原因并修复："));
  size_t at = r.out.find("[inspect] 系统提示共 ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_THAT(r.out.substr(at), HasSubstr(" 节（记忆/工具/规则注入核查用）：\n  ## "));
}

TEST_F(SlashCommandsTest, FailedSavesAreSaid) {
  reply_text("answer");
  // Nothing can be saved where the sessions folder should be.
  home_.root().write("work/.kavrin/sessions", "a file");
  auto r = chat({"question", "/rewind", "/clear"});
  ASSERT_EQ(r.status, 0) << r.err;
  // After the turn, at /rewind and at /clear.
  EXPECT_EQ(count_of(r.out, "[保存失败] "), 3u) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[回滚] 已恢复到上一回合（1 条消息）\n"));
  EXPECT_THAT(r.out, HasSubstr("[新会话] 当前 "));
  EXPECT_THAT(r.out, Not(HasSubstr("上一个会话已保存为")));
}

TEST_F(SlashCommandsTest, CostContextAndTheNotificationHook) {
  // System 1, question 799 and answer 200 estimated tokens.
  write_session(
      "small",
      {{"system", "abcd"}, {"user", std::string(3196, 'q')}, {"assistant", std::string(800, 'a')}},
      1000);
  // The large session's 280000 characters estimate to 70000 tokens, plus 1 for the system text,
  // giving 70001. That is 109 % of the 64000 window, and the output is 0 because it has no
  // assistant message.
  write_session("large", {{"system", "abcd"}, {"user", std::string(280000, 'x')}}, 0);
  home_.root().write("config/hooks.json", R"({"Notification":[{"command":"cat > ')" +
                                              (work() / "notified.json").string() + R"('"}]})");
  auto r = chat({"/cost", "/context", "/usage"}, {"--resume", "small"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("  会话估算：输入 1000 tokens · 输出 200 tokens · 成本约 "
                               "¥0.0009（服务端缓存统计见回合输出）\n"));
  EXPECT_THAT(r.out, HasSubstr("  全部会话累计（估算）：1000 tokens · 成本约 ¥0.0005\n"));
  // Both /context and /usage print the same line, so it appears twice. 1000 of 64000 is 1.56 %,
  // shown as 1 %.
  EXPECT_EQ(count_of(r.out, "  上下文 1000 / 64000 tokens（1%），消息 3 条\n"), 2u);
  auto payload = nlohmann::json::parse(read_file(work() / "notified.json"));
  // The Notification hook receives the all-sessions total's cost line, along with the resumed
  // session's id.
  EXPECT_EQ(payload["message"], "Cost: ¥0.0005");
  EXPECT_EQ(payload["session_id"], "small");

  auto large = chat({"/context", "/cost"}, {"--resume", "large", "--model", "gpt-x"});
  EXPECT_THAT(large.out, HasSubstr("  上下文 70001 / 64000 tokens（109%），消息 2 条\n"));
  // Unknown models are priced by the fallback rule.
  EXPECT_THAT(large.out, HasSubstr("输入 70001 tokens · 输出 0 tokens · 成本约 ¥0.1400"));
}

TEST_F(SlashCommandsTest, ModelPickerAndAliases) {
  reply_text("picked");
  reply_text("aliased");
  // The starting model is not a known entry, so the picker shows it first and marked as current,
  // above the known entries.
  auto tmux = terminal("chat --model custom-x");
  tmux->wait_for("│ ❯ work");
  line(*tmux, "/model");
  std::string screen = tmux->wait_for("qwen3-vl:8b (Ollama 本地)");
  EXPECT_THAT(screen, HasSubstr("选择模型（Esc 取消）"));
  ASSERT_NE(screen.find("> custom-x"), std::string::npos) << screen;
  EXPECT_LT(screen.find("> custom-x"), screen.find("  deepseek-v4-flash"));
  // Escape cancels the picker and leaves the model unchanged, which is still reported on screen.
  tmux->keys({"Escape"});
  screen = tmux->wait_for("[模型] → custom-x");
  EXPECT_THAT(screen, HasSubstr("[模型] → custom-x"));
  line(*tmux, "/model");
  wait_count(*tmux, "选择模型（Esc 取消）", 2);
  // End then Enter picks the last entry of the list.
  tmux->keys({"End"});
  tmux->keys({"Enter"});
  tmux->wait_for("[模型] → qwen3-vl:8b\n");
  line(*tmux, "first");
  tmux->wait_for("picked");
  // The chosen entry is no eighth one the next time.
  line(*tmux, "/model");
  screen = wait_count(*tmux, "选择模型（Esc 取消）", 3);
  EXPECT_THAT(screen, HasSubstr("> deepseek-v4-flash"));
  tmux->keys({"Escape"});
  wait_count(*tmux, "[模型] → qwen3-vl:8b", 2);
  // A lowercase alias resolves to another model name. The same alias in different case is kept as
  // typed. The final alias line sets the model used by the second turn.
  line(*tmux, "/model deepseek-chat");
  tmux->wait_for("[模型] → deepseek-v4-flash");
  line(*tmux, "/model DeepSeek-Chat");
  tmux->wait_for("[模型] → DeepSeek-Chat");
  line(*tmux, "/model deepseek-chat");
  line(*tmux, "second");
  tmux->wait_for("aliased");
  auto reqs = server_.requests();
  // Only the two typed turns reach the server. The first uses the picked entry and the second the
  // alias's target.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].json()["model"], "qwen3-vl:8b");
  EXPECT_EQ(reqs[1].json()["model"], "deepseek-v4-flash");
}

// Adds a second fake server so that a request's endpoint shows which profile sent it.
class ProfilesTest : public SlashCommandsTest {
 protected:
  // Alpha on the fixture's server, Beta and Gamma (no key) on `other`; Alpha is active.
  void write_profiles() {
    // Alpha's base is the fixture's server and is active. Beta and Gamma share the other server,
    // and Gamma has no api_key line.
    std::string a = server_.base_url(), b = other.base_url();
    home_.root().write(
        "config/config.toml",
        "llm_provider = \"openai\"\nllm_api_base = \"" + a +
            "\"\nllm_api_key = \"sk-alpha\"\nllm_model = \"model-a\"\n"
            "active_profile_id = \"pa\"\n\n"
            "[[llm_profiles]]\nid = \"pa\"\nlabel = \"Alpha\"\nprovider = \"openai\"\n"
            "api_base = \"" +
            a +
            "\"\napi_key = \"sk-alpha\"\nmodel = \"model-a\"\n\n"
            "[[llm_profiles]]\nid = \"pb\"\nlabel = \"Beta\"\nprovider = \"openai\"\n"
            "api_base = \"" +
            b +
            "\"\napi_key = \"sk-beta\"\nmodel = \"model-b\"\n\n"
            "[[llm_profiles]]\nid = \"pc\"\nlabel = \"Gamma\"\nprovider = \"openai\"\n"
            "api_base = \"" +
            b + "\"\nmodel = \"model-c\"\n");
  }
  // Declared after the base fixture's members, so it starts after them and stops before them.
  FakeModelServer other;
};

TEST_F(ProfilesTest, ProfilesSwitchEndpointAndKeyTogether) {
  other.enqueue(FakeReply::sse(sse::chat_text_reply({"from beta"})));
  other.enqueue(FakeReply::sse(sse::chat_text_reply({"from gamma"})));
  write_profiles();
  std::string a = server_.base_url(), b = other.base_url();
  // The chat runs without the environment key. Numbers 9 and 0 are out of range, "a b" has too
  // many arguments, 2 picks Beta by number and Gamma is picked by its label.
  auto r = chat({"/profile", "/profile 9", "/profile 0", "/profile a b", "/profile 2", "hello beta",
                 "/profile Gamma", "hello gamma"},
                {}, {}, false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("  已保存的模型配置：\n    1. ✓ Alpha · model-a · " + a +
                               " · 有 Key\n    2.   Beta · model-b · " + b +
                               " · 有 Key\n    3.   Gamma · model-c · " + b + " · 无 Key\n"));
  EXPECT_THAT(r.out, HasSubstr("  用法：/profile <编号或 id> 直接切换\n"));
  EXPECT_THAT(r.out, HasSubstr("  [错误] 找不到模型配置：9（/profile 查看列表）\n"));
  EXPECT_THAT(r.out, HasSubstr("  [错误] 找不到模型配置：0（/profile 查看列表）\n"));
  EXPECT_THAT(r.out, HasSubstr("  用法：/profile [编号或 id]\n"));
  EXPECT_THAT(r.out, HasSubstr("  [已切换] Beta · model-b\n"));
  EXPECT_THAT(r.out, HasSubstr("  [已切换] Gamma · model-c\n"));
  // No request goes to Alpha's server: both turns follow the switched profiles to the other
  // server.
  EXPECT_EQ(server_.request_count(), 0u);
  auto reqs = other.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].json()["model"], "model-b");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer sk-beta");
  // A profile without a key sends none, never another profile's.
  EXPECT_EQ(reqs[1].json()["model"], "model-c");
  EXPECT_THAT(reqs[1].header("Authorization"), Not(HasSubstr("sk-")));
  // The last switch is written to the config file as the active profile.
  EXPECT_THAT(read_file(home_.config_file()), HasSubstr("active_profile_id = \"pc\""));
}

TEST_F(ProfilesTest, PickerSwitchesAndTheEnvironmentKeyGoesAlong) {
  other.enqueue(FakeReply::sse(sse::chat_text_reply({"from beta"})));
  write_profiles();
  auto tmux = terminal("");
  tmux->wait_for("│ ❯ work");
  line(*tmux, "/profile");
  std::string screen = tmux->wait_for("Gamma · model-c · 无 Key");
  EXPECT_THAT(screen, HasSubstr("切换模型配置"));
  EXPECT_THAT(screen, HasSubstr("> Alpha · model-a · 有 Key"));
  // No cancel: Esc leaves the picker open.
  tmux->keys({"Escape"});
  tmux->keys({"Down"});
  tmux->keys({"Enter"});
  tmux->wait_for("  [已切换] Beta · model-b");
  line(*tmux, "hello");
  tmux->wait_for("from beta");
  ASSERT_EQ(other.request_count(), 1u);
  EXPECT_EQ(server_.request_count(), 0u);
  // The environment's key, as a fresh start would send it; never Alpha's.
  EXPECT_EQ(other.requests()[0].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(other.requests()[0].json()["model"], "model-b");
}

TEST_F(ProfilesTest, CompactAsksTheCurrentProfile) {
  // 30 messages of 2000 estimated tokens each: above 85 % of a 64000 window.
  std::vector<std::pair<std::string, std::string>> messages = {{"system", "abcd"}};
  for (int i = 0; i < 30; ++i)
    messages.emplace_back(i % 2 ? "assistant" : "user",
                          "m" + std::to_string(i) + " " + std::string(8000, 'x'));
  write_session("long", messages, 0);
  write_profiles();
  other.enqueue(FakeReply::sse(sse::chat_text_reply({"SUMMARY OF EARLIER WORK"})));
  auto r = chat({"/profile 2", "/compact", "/context"}, {"--resume", "long"}, {}, false);
  ASSERT_EQ(r.status, 0) << r.err;
  // The 31 messages before compaction are the system prompt plus the 30 written ones.
  EXPECT_THAT(r.out, HasSubstr("[压缩] 正在整理上下文…\n[压缩] 完成：31 → "));
  EXPECT_EQ(server_.request_count(), 0u);
  // The summary request goes to the profile chosen by /profile 2 (Beta), with Beta's key and
  // model, not to Alpha's server.
  ASSERT_EQ(other.request_count(), 1u);
  EXPECT_EQ(other.requests()[0].header("Authorization"), "Bearer sk-beta");
  EXPECT_EQ(other.requests()[0].json()["model"], "model-b");
  // The compacted conversation is saved.
  EXPECT_THAT(read_file(work() / ".kavrin/sessions/long/messages.jsonl"),
              HasSubstr("[Earlier conversation — condensed]"));
}

TEST_F(SlashCommandsTest, ConfigShowsMasksAndReports) {
  // The lines cover a secret key, a valid number, an unknown key, an empty key, a bare word with
  // no "=", and the listing.
  auto r = chat({"/config llm_api_key = sk-secret-1", "/config max_iterations = 20",
                 "/config foo=1", "/config =5", "/config verbose", "/config"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("[已设置] llm_api_key = ****\n"));
  EXPECT_THAT(r.out, HasSubstr("[已设置] max_iterations = 20\n"));
  EXPECT_THAT(r.out, HasSubstr("[设置失败] Unknown config key: foo"));
  EXPECT_THAT(r.out, HasSubstr("[用法] /config <键>=<值>（如 /config max_iterations=20）\n"));
  EXPECT_THAT(r.out, HasSubstr("[用法] /config <键>=<值>；无参数显示当前配置\n"));
  EXPECT_THAT(r.out, HasSubstr("    最大迭代：20\n"));
  EXPECT_THAT(r.out, HasSubstr("    MCP 服务器：（无）\n"));
  EXPECT_THAT(r.out, HasSubstr("    配置文件：" + home_.config_file().string() + "\n"));
  EXPECT_THAT(r.out,
              HasSubstr("    日志文件：" + (home_.config_dir() / "kavrin.log").string() + "\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("hooks（工作区）")));
  // The key's value is masked in the echo and never printed on either stream; the config file
  // still records the other setting.
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("sk-secret-1")));
  EXPECT_THAT(read_file(home_.config_file()), HasSubstr("max_iterations = 20"));
}

TEST_F(SlashCommandsTest, ThinkPlanAndTodo) {
  reply_text("thought");
  reply_text("1. Look around\n2. Write it\n3. Report");
  // Three adds give ids 1 to 3. The next two calls mark 1 completed and 2 in progress, so the list
  // reads 1 of 3 done.
  reply_call("t1", "TodoWrite", {{"operation", "add"}, {"content", "alpha"}});
  reply_call("t2", "TodoWrite", {{"operation", "add"}, {"content", "beta"}});
  reply_call("t3", "TodoWrite", {{"operation", "add"}, {"content", "gamma"}});
  reply_call("t4", "TodoWrite", {{"id", "1"}, {"status", "completed"}});
  reply_call("t5", "TodoWrite", {{"id", "2"}, {"status", "in_progress"}});
  reply_text("listed");
  auto r = chat({"/think on off", "hello", "/think bogus", "/plan write the whole thing", "/plan",
                 "make a list", "/todo", "/todo clear now", "/todo list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("  [思考] 已开启——从下一回合起显示思考过程（浅色，不入会话记录）\n"));
  // The first turn after /think carries thinking enabled in its request.
  EXPECT_EQ(server_.requests()[0].json()["thinking"]["type"], "enabled");
  EXPECT_THAT(r.out, HasSubstr("  [思考] 未知参数「bogus」：/think [on|off]\n"));
  EXPECT_THAT(r.out, HasSubstr("  [plan] 规划模式已开启——先出计划，批准后执行\n"));
  // The whole task is the prompt, and the turn plans first.
  EXPECT_THAT(server_.requests()[1].body, HasSubstr("write the whole thing"));
  EXPECT_THAT(server_.requests()[1].body, HasSubstr("execution plan ONLY"));
  EXPECT_THAT(r.out, HasSubstr("计划未获批准"));
  EXPECT_THAT(r.out, HasSubstr("  [plan] 规划模式已关闭\n"));
  EXPECT_THAT(r.out, HasSubstr("  [todo] 任务清单（1/3 完成）：\n    [✓] 1 alpha\n    [▶] 2 beta\n"
                               "    [ ] 3 gamma\n  用 /todo clear 清空清单\n"));
  EXPECT_THAT(r.out, HasSubstr("  [todo] 已清空任务清单\n"));
  EXPECT_THAT(r.out, HasSubstr("  [todo] 暂无任务（模型用 TodoWrite 工具维护任务清单）\n"));
}

TEST_F(SlashCommandsTest, InitRefusesAnExistingFileAndPermissionsPersist) {
  // An existing CLAUDE.md is kept untouched. /init only reports it.
  home_.root().write("work/CLAUDE.md", "mine");
  auto r = chat({"/init", "/permissions mode accept_edits", "/allowed-tools"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("  CLAUDE.md 已存在（" + (work() / "CLAUDE.md").string() + "），不覆盖\n"));
  EXPECT_EQ(read_file(work() / "CLAUDE.md"), "mine");
  EXPECT_THAT(r.out, HasSubstr("  权限模式：accept_edits"));
  // The mode set with /permissions is saved to the config file, and /allowed-tools shows the same
  // mode.
  EXPECT_THAT(read_file(home_.config_file()), HasSubstr("permission_mode = \"accept_edits\""));
}

TEST_F(SlashCommandsTest, UpgradeAgainstALocalManifestAndTheChatGoesOn) {
  // A local TLS server stands in for the downloads site. SSL_CERT_FILE points the client at its CA
  // so the certificate is accepted.
  TlsServer downloads;
  std::string manifest = R"({"version":"0.0.1"})";
  // The handler captures manifest by reference, so each later assignment changes what the next
  // chat fetches.
  downloads.http().Get("/kavrin-cli-version.json",
                       [&](const httplib::Request&, httplib::Response& res) {
                         res.set_content(manifest, "application/json");
                       });
  downloads.start();
  EnvList env = {{"KAVRIN_DOWNLOADS_BASE", downloads.base()},
                 {"SSL_CERT_FILE", downloads.ca_file().string()}};
  auto r = chat({"/upgrade", "/think"}, {}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  // A manifest version of 0.0.1 is taken as no newer than the running one. Afterwards the chat
  // still answers /think.
  EXPECT_THAT(r.out, HasSubstr("  [upgrade] 检查并升级…\n已是最新版本 v"));
  EXPECT_THAT(r.out, HasSubstr("。\n  [upgrade] 完成\n"));
  EXPECT_THAT(r.out, HasSubstr("  [思考] 当前：关"));

  // A newer version is announced when the chat starts.
  manifest = R"({"version":"99.0.0"})";
  auto newer = chat({"/exit"}, {}, env);
  EXPECT_THAT(newer.out, HasSubstr("发现新版本 v99.0.0（当前 v"));
  // The start-up check for 99.0.0 prints its notice before the banner.
  EXPECT_LT(newer.out.find("发现新版本"), newer.out.find("Tarnwhistle Agent CLI"));

  // A manifest without a version field is reported and does not end the chat.
  manifest = "{}";
  auto bad = chat({"/upgrade", "/think"}, {}, env);
  EXPECT_THAT(bad.out, HasSubstr("  [upgrade] 更新清单缺少 version 字段\n"));
  EXPECT_THAT(bad.out, HasSubstr("  [思考] 当前：关"));
}

}  // namespace
}  // namespace kavrin::test

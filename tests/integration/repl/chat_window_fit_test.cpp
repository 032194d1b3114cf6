// A chat whose history or newest tool batch is far over the model's window, at a tmux terminal:
// a condensation of a long history keeps its first question in the archive, says truly what
// its draft leaves out and shows how many messages it condensed; a batch of results the model
// has not read yet is cut in the request only, never cleared in the saved log, and the fit's
// record goes to the log file, not to the terminal; /compact afterwards names the real cause.
#include <gmock/gmock.h>

#include <fstream>
#include <regex>

#include "base/json.h"
#include "chat_fixture.h"
#include "support/saved_session.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kCondensedHead = "[Earlier conversation — condensed]";
constexpr const char* kCleared = "[工具结果已清理——如需可重新调用工具获取]";

base::Json record(const std::string& role, const std::string& content) {
  return base::Json{{"ts", "2026-12-15T00:00:00Z"}, {"role", role}, {"content", content}};
}

std::string padded(std::string text, size_t size) {
  while (text.size() < size) text += " lorem";
  return text;
}

// A saved session of `turns` short agentic turns: question, a read_file call, its short result,
// the answer. Question i begins "question <i>:".
std::filesystem::path write_agentic_session(const std::filesystem::path& work,
                                            const std::string& id, int turns) {
  auto dir = make_session_dir(work, id);
  std::ofstream log(dir / "messages.jsonl");
  log << record("system", "sys").dump() << "\n";
  for (int i = 0; i < turns; ++i) {
    std::string n = std::to_string(i);
    log << record("user", padded("question " + n + ": look at item " + n, 150)).dump() << "\n";
    base::Json call = record("assistant", "");
    call["tool_calls"] = base::Json::array(
        {{{"id", "c" + n},
          {"type", "function"},
          {"function", {{"name", "read_file"}, {"arguments", "{\"path\":\"i" + n + ".txt\"}"}}}}});
    log << call.dump() << "\n";
    base::Json result = record("tool", padded("item " + n + " reads", 150));
    result["tool_call_id"] = "c" + n;
    log << result.dump() << "\n";
    log << record("assistant", padded("answer " + n + ": done", 150)).dump() << "\n";
  }
  log.close();
  write_session_manifest(dir, work, id, 4 * turns + 1);
  return dir;
}

std::vector<base::Json> log_records(const std::filesystem::path& dir) {
  std::vector<base::Json> out;
  std::ifstream log(dir / "messages.jsonl");
  for (std::string line; std::getline(log, line);) out.push_back(base::Json::parse(line));
  return out;
}

TEST_F(ChatTest, ACondensedLongHistoryKeepsItsFirstQuestionAndSaysWhatItCondensed) {
  constexpr int kTurns = 1000;
  auto dir = write_agentic_session(work(), "agentic", kTurns);
  // Condensation requests fail: the draft itself becomes the summary.
  server_.set_responder([](const RecordedRequest& r) -> std::optional<FakeReply> {
    if (r.json().value("stream", false))
      return FakeReply::sse(sse::chat_text_reply({"FIRST-ANSWER"}));
    return FakeReply::text(500, "no summaries today");
  });
  auto tmux = start("chat --resume agentic");
  tmux->wait_for("│ ❯ work");
  line(*tmux, "hello");
  std::string screen = tmux->wait_for("╰─ 回合 1", 60);
  wait_count(*tmux, "│ ❯ work", 2);
  tmux->keys({"C-d"});
  tmux->wait_for("[exit ");

  // The draft names what it leaves out by count, and claims no more than the archive holds.
  std::string draft;
  for (const auto& req : server_.requests()) {
    auto body = req.json();
    if (!body.value("stream", false)) draft = body["messages"].back()["content"];
  }
  ASSERT_FALSE(draft.empty()) << "no condensation request";
  EXPECT_THAT(draft, HasSubstr(" earlier messages are left out of this draft; only the goals the "
                               "context archive keeps stand for them]"));
  EXPECT_THAT(draft, Not(HasSubstr("archived]")));

  // The archive holds entries, the first question among them (the draft leaves it out).
  std::string layers = read_file(dir / "layers.json");
  auto archive = base::Json::parse(layers);
  EXPECT_FALSE(archive["warm"].empty() && archive["cold"].empty()) << layers;
  EXPECT_THAT(draft, Not(HasSubstr("question 0:")));
  EXPECT_THAT(layers, HasSubstr("question 0:"));

  // The screen says how many messages were condensed: all but the kept ones, the new question
  // counted in.
  auto saved = log_records(dir);
  ASSERT_GE(saved.size(), 4u);
  ASSERT_TRUE(saved[1]["content"].get<std::string>().starts_with(kCondensedHead));
  EXPECT_EQ(saved.back()["content"], "FIRST-ANSWER");
  size_t kept = saved.size() - 3;  // the system prompt, the summary and the answer aside
  std::string condensed = std::to_string(4 * kTurns + 1 - kept);
  EXPECT_THAT(screen, HasSubstr("\n[压缩] condensed " + condensed + " messages\n"));
}

TEST_F(ChatTest, AnUnreadBatchIsCutInTheRequestOnlyAndCompactNamesTheBatch) {
  log_env_.clear();
  constexpr int kFiles = 8;
  std::vector<sse::ToolCallSpec> calls;
  // Each result: its file's first 50,000 bytes, a marker at its middle (where a cut falls), and
  // read_file's note naming the file's own size at its end.
  std::vector<std::string> middles, ends;
  for (int i = 0; i < kFiles; ++i) {
    std::string n = std::to_string(i);
    std::string name = "f" + n + ".txt";
    std::string text = padded("HEAD-" + n + "\n", 25'000) + "MIDDLE-" + n + "\n";
    text = padded(text, 57'000 + 60 * i);
    std::ofstream(work() / name) << text;
    middles.push_back("MIDDLE-" + n);
    ends.push_back("[... file truncated at 50000 bytes, total " + std::to_string(text.size()) +
                   " bytes]");
    calls.push_back({"c" + n, "read_file", base::Json{{"path", name}}.dump()});
  }
  server_.enqueue(FakeReply::sse(sse::chat_tool_calls_reply(calls)));
  reply_text("read them all");
  auto tmux = start("--permission-mode bypass");
  tmux->wait_for("│ ❯ work");
  line(*tmux, "read the files");
  tmux->wait_for("╰─ 回合 1");
  wait_count(*tmux, "│ ❯ work", 2);

  // The request after the batch holds every result, each cut one behind its note.
  ASSERT_EQ(server_.request_count(), 2u);
  auto body = server_.requests()[1].json();
  int results = 0;
  for (const auto& m : body["messages"]) {
    if (m["role"] != "tool") continue;
    std::string text = m["content"];
    EXPECT_THAT(text, HasSubstr("HEAD-" + std::to_string(results)));
    EXPECT_THAT(text, HasSubstr("bytes cut here: the tool result did not fit the room left"));
    EXPECT_THAT(text, Not(HasSubstr(middles[results % kFiles])));
    ++results;
  }
  EXPECT_EQ(results, kFiles);

  // The saved log keeps every result whole, in the log or in its outputs file.
  std::string session;
  for (const auto& e : std::filesystem::directory_iterator(work() / ".kavrin" / "sessions"))
    session = e.path().filename().string();
  auto dir = work() / ".kavrin" / "sessions" / session;
  std::string saved;
  for (const auto& r : log_records(dir)) saved += r.dump();
  if (std::filesystem::exists(dir / "outputs"))
    for (const auto& e : std::filesystem::directory_iterator(dir / "outputs"))
      saved += read_file(e.path());
  EXPECT_THAT(saved, Not(HasSubstr(kCleared)));
  EXPECT_THAT(saved, Not(HasSubstr("bytes cut here")));
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_THAT(saved, HasSubstr("HEAD-" + std::to_string(i)));
    EXPECT_THAT(saved, HasSubstr(middles[i]));
    EXPECT_THAT(saved, HasSubstr(ends[i]));
  }

  // The fit's record is in the log file, not on the terminal.
  EXPECT_THAT(read_file(home_.config_dir() / "kavrin.log"),
              HasSubstr("INFO cut the newest tool results to fit the context window"));
  EXPECT_THAT(err(), Not(HasSubstr("cut the newest tool results")));

  // /compact clears the older results, and names the batch as what is still too large.
  line(*tmux, "/compact");
  std::string screen = tmux->wait_for("没有可压缩的较早消息");
  EXPECT_THAT(screen,
              HasSubstr("[压缩] 没有可压缩的较早消息：超出的部分是最新一轮的 8 个工具结果"));
  wait_count(*tmux, "│ ❯ work", 3);
  tmux->keys({"C-d"});
  tmux->wait_for("[exit ");
  std::string after;
  for (const auto& r : log_records(dir)) after += r.dump();
  EXPECT_THAT(after, HasSubstr(kCleared));
}

}  // namespace
}  // namespace kavrin::test

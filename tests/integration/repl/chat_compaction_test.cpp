// A condensation in a chat turn: while it runs the screen says so on a line of its own, and
// Ctrl+C stops it and the turn without applying anything, so the saved conversation keeps every
// text it had.
#include <gmock/gmock.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>

#include "base/json.h"
#include "base/path_text.h"
#include "chat_fixture.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSummaryHead = "[Earlier conversation — condensed]";

// A saved session of `n` alternating user and assistant texts of 20 KB each, far over the
// default window.
std::filesystem::path write_session(const std::filesystem::path& work, const std::string& id,
                                    int n) {
  auto dir = work / ".kavrin" / "sessions" / id;
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  std::ofstream log(dir / "messages.jsonl");
  log << base::Json{{"ts", "2026-12-15T00:00:00Z"}, {"role", "system"}, {"content", "sys"}}.dump()
      << "\n";
  for (int i = 0; i < n; ++i) {
    std::string role = i % 2 == 0 ? "user" : "assistant";
    std::string text = role + " text " + std::to_string(i) + ":";
    while (text.size() < 20'000) text += " lorem ipsum";
    log << base::Json{{"ts", "2026-12-15T00:00:00Z"}, {"role", role}, {"content", text}}.dump()
        << "\n";
  }
  log.close();
  std::ofstream(dir / "manifest.json") << base::Json{
      {"version", 1},
      {"session_id", id},
      {"work_dir", base::path_text(work)},
      {"committed_epoch", 0},
      {"msg_count", n + 1},
      {"estimated_tokens", 0},
      {"created_at", "2026-12-15T00:00:00Z"},
      {"updated_at", "2026-12-15T00:00:00Z"}}.dump();
  return dir;
}

TEST_F(ChatTest, ACondensationIsShownAndCtrlCStopsItUnapplied) {
  auto dir = write_session(work(), "long", 40);
  // The condensation request is held until the test lets it go. The state is shared with the
  // responder, and let go on every way out of the test (an early ASSERT's too), so the
  // responder is never left blocked, nor waiting on freed state, while the fixture goes.
  struct Hold {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    bool condensing = false;
    void let_go() {
      {
        std::lock_guard lk(mu);
        release = true;
      }
      cv.notify_all();
    }
  };
  auto hold = std::make_shared<Hold>();
  struct LetGoAtExit {
    std::shared_ptr<Hold> hold;
    ~LetGoAtExit() { hold->let_go(); }
  } let_go_at_exit{hold};
  server_.set_responder([hold](const RecordedRequest& r) -> std::optional<FakeReply> {
    if (r.json().value("stream", false))
      return FakeReply::sse(sse::chat_text_reply({"never expected"}));
    std::unique_lock lk(hold->mu);
    hold->condensing = true;
    hold->cv.notify_all();
    hold->cv.wait(lk, [&] { return hold->release; });
    return FakeReply::text(500, "late");
  });
  auto tmux = start("chat --resume long");
  std::string first = tmux->wait_until(
      [](const std::string& s) {
        return s.find("│ ❯ work") != std::string::npos || s.find("[exit ") != std::string::npos;
      },
      "the prompt");
  ASSERT_THAT(first, HasSubstr("│ ❯ work")) << err();
  line(*tmux, "hello");
  {
    std::unique_lock lk(hold->mu);
    ASSERT_TRUE(hold->cv.wait_for(lk, std::chrono::seconds(30), [&] { return hold->condensing; }))
        << "waited for the condensation request";
  }
  std::string screen = tmux->wait_for("[压缩] 正在整理上下文…（Ctrl+C 中断）");
  EXPECT_THAT(screen, HasSubstr("\n[压缩] 正在整理上下文…（Ctrl+C 中断）\n"));
  tmux->keys({"C-c"});
  screen = tmux->wait_for("✗ 错误：cancelled");
  hold->let_go();
  wait_count(*tmux, "│ ❯ work", 2);
  tmux->keys({"C-d"});
  tmux->wait_for("[exit ");

  // No turn request went out, and the saved log is the whole conversation, uncondensed.
  for (const auto& req : server_.requests()) EXPECT_FALSE(req.json().value("stream", false));
  std::ifstream log(dir / "messages.jsonl");
  std::vector<std::string> texts;
  for (std::string line; std::getline(log, line);)
    texts.push_back(base::Json::parse(line).value("content", ""));
  ASSERT_GE(texts.size(), 41u);
  for (int i = 0; i < 40; ++i) {
    std::string head =
        std::string(i % 2 == 0 ? "user" : "assistant") + " text " + std::to_string(i) + ":";
    EXPECT_TRUE(texts[i + 1].starts_with(head) && texts[i + 1].size() >= 20'000) << head;
  }
  for (const auto& t : texts) EXPECT_THAT(t, Not(HasSubstr(kSummaryHead)));
}

}  // namespace
}  // namespace kavrin::test

// A long run against a 32k-window model through the built binary: large tool results pile up,
// the conversation is compacted again and again, and no request ever goes out that the window
// cannot hold together with the answer it asks for; a later summary is made from a draft that
// carries the earlier summary whole. One result larger than the whole window is cut to the
// room left, and the run goes on to the model's answer with the user's task intact. A resumed
// chat far over the window, even one whose newest messages alone are, gets its first turn
// answered, and neither the request nor the saved log loses an answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "base/path_text.h"
#include "llm/model_facts.h"
#include "oneshot_fixture.h"
#include "support/local_http_server.h"
#include "support/saved_session.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSummaryHead = "[Earlier conversation — condensed]";
constexpr uint64_t kWindow = 32000;
constexpr int kFiles = 30;

// The product's own estimate of what a request body sends.
uint64_t body_estimate(const base::Json& body) {
  uint64_t total = 0;
  for (const auto& m : body["messages"]) {
    if (m.contains("content") && m["content"].is_string())
      total += llm::estimate_text_tokens(m["content"].get<std::string>());
    if (m.contains("tool_calls")) {
      for (const auto& c : m["tool_calls"]) {
        total += llm::estimate_text_tokens(c["function"]["name"].get<std::string>());
        total += llm::estimate_text_tokens(c["function"]["arguments"].get<std::string>());
      }
    }
  }
  return total;
}

// 2,500 CJK characters in 25 lines.
std::string cjk_text(int n) {
  std::string line;
  for (int i = 0; i < 100; ++i) line += "文";
  std::string out = "文件" + std::to_string(n) + "\n";
  for (int i = 0; i < 25; ++i) out += line + "\n";
  return out;
}

TEST(CompactionFit, LongRunStaysInsideTheWindowAndKeepsTheEarlierSummary) {
  FakeModelServer server;
  KavrinHome home;
  for (int i = 1; i <= kFiles; ++i)
    std::ofstream(home.work_dir() / ("f" + std::to_string(i) + ".txt")) << cjk_text(i);

  // Turn requests (streamed) read the files one by one; condensation requests get a summary of
  // more than 200 characters whose end marks it.
  std::mutex mu;
  int turns = 0;
  int summaries = 0;
  server.set_responder([&](const RecordedRequest& r) -> std::optional<FakeReply> {
    auto body = r.json();
    std::lock_guard lk(mu);
    if (body.value("stream", false)) {
      ++turns;
      if (turns <= kFiles) {
        std::string args = base::Json{{"path", "f" + std::to_string(turns) + ".txt"}}.dump();
        // A model takes its time: the background condensation started with a request is
        // ready when the next iteration looks for it.
        return FakeReply::sse(
                   sse::chat_tool_call_reply("c" + std::to_string(turns), "read_file", args))
            .delay_headers(std::chrono::milliseconds(150));
      }
      return FakeReply::sse(sse::chat_text_reply({"all read"}));
    }
    ++summaries;
    std::string text = "GOAL-" + std::to_string(summaries) + ": 用户要求逐个读取全部文件。";
    while (text.size() < 600) text += " progress noted;";
    text += " END-" + std::to_string(summaries);
    return FakeReply::json(sse::chat_completion_json(text));
  });

  EnvList env = {{"KAVRIN_LLM_API_KEY", "sk-test"},
                 {"KAVRIN_LLM_API_BASE", server.base_url()},
                 {"KAVRIN_LLM_MODEL", "test-model-32k"}};
  auto r =
      home.run({"--max-turns", "40", "run", "--output-format", "stream-json", "read all"}, env);
  ASSERT_EQ(r.status, 0) << r.err << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);

  // Every usage event stays inside the window.
  int usage_events = 0;
  bool compacted = false;
  for (const auto& line : split_lines(r.out)) {
    auto j = base::Json::parse(line, nullptr, false);
    if (!j.is_object() || j.value("type", "") != "usage") continue;
    ++usage_events;
    EXPECT_LE(j["context_tokens"].get<uint64_t>(), kWindow) << line;
    EXPECT_EQ(j["context_limit"].get<uint64_t>(), kWindow);
    compacted = compacted || j.value("compacted", false);
  }
  EXPECT_GT(usage_events, kFiles);
  EXPECT_TRUE(compacted);

  // No turn request exceeds the window; collect the summaries it carried, in order.
  std::vector<std::string> applied;
  std::vector<std::string> drafts;
  for (const auto& req : server.requests()) {
    auto body = req.json();
    if (!body.value("stream", false)) {
      drafts.push_back(req.body);
      continue;
    }
    EXPECT_LE(body_estimate(body) + body["max_tokens"].get<uint64_t>(), kWindow);
    if (std::getenv("KAVRIN_TEST_TRACE"))
      std::fprintf(stderr, "turn: %zu messages, %llu tokens\n", body["messages"].size(),
                   static_cast<unsigned long long>(body_estimate(body)));
    for (const auto& m : body["messages"]) {
      if (m["role"] != "user" || !m["content"].is_string()) continue;
      std::string text = m["content"].get<std::string>();
      if (text.starts_with(kSummaryHead) && (applied.empty() || applied.back() != text))
        applied.push_back(text);
    }
  }
  ASSERT_GE(applied.size(), 2u) << "summaries applied: " << applied.size()
                                << ", condensation requests: " << drafts.size();
  // The first applied summary went whole into the draft of a later condensation.
  std::string first = applied[0].substr(applied[0].find("GOAL-"));
  bool carried = false;
  for (const auto& d : drafts) {
    auto j = base::Json::parse(d, nullptr, false);
    std::string draft = j.is_object() ? j["messages"].back()["content"].get<std::string>() : "";
    if (draft.find(first) != std::string::npos) carried = true;
  }
  EXPECT_TRUE(carried) << first;
}

class WindowFit : public OneshotTest {};

TEST_F(WindowFit, AResultLargerThanTheWindowIsCutAndTheRunGoesOnToTheAnswer) {
  constexpr uint64_t kDefaultWindow = 64000;
  LocalHttpServer page([](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(400'000, 'x'), "text/plain");
  });
  struct Case {
    const char* tool;
    base::Json args;
    bool chat;
  } cases[] = {
      // Each NUL is six characters in the request's JSON text.
      {"run_command", {{"command", "head -c 150000 /dev/zero"}}, false},
      {"run_command",
       {{"command", "head -c 100000 /dev/zero; head -c 100000 /dev/zero >&2"}},
       false},
      {"web_fetch", {{"url", page.origin() + "/big"}}, false},
      // The chat's turns run the same loop.
      {"run_command", {{"command", "head -c 150000 /dev/zero"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    size_t before = server_.request_count();
    reply_call("c1", c.tool, c.args);
    reply_text("the answer");
    auto r = c.chat ? run({"chat", "--permission-mode", "bypass"}, {}, std::string("dump it\n"))
                    : run({"run", "-y", "dump it"}, {{"NO_PROXY", "127.0.0.1"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("the answer"));
    auto requests = server_.requests();
    ASSERT_EQ(requests.size() - before, 2u) << r.err;
    base::Json body = requests.back().json();
    EXPECT_LE(body_estimate(body) + body["max_tokens"].get<uint64_t>(), kDefaultWindow);
    // The task is still there, and the result says what was cut and why.
    ASSERT_GE(body["messages"].size(), 4u);
    EXPECT_EQ(body["messages"][1]["content"], "dump it");
    const base::Json& result = body["messages"].back();
    EXPECT_EQ(result["role"], "tool");
    EXPECT_THAT(result["content"].get<std::string>(),
                HasSubstr("bytes cut here: the tool result did not fit the room left in the "
                          "model's context window"));
    // What fits is kept: the result still fills most of the room.
    EXPECT_GT(llm::estimate_text_tokens(result["content"].get<std::string>()), kDefaultWindow / 2);
  }
}

// A saved session of alternating user and assistant texts of the given sizes, in bytes; each
// text begins with "<role> text <i>:".
std::string write_long_session(const std::filesystem::path& work, const std::string& id,
                               const std::vector<size_t>& sizes) {
  auto dir = make_session_dir(work, id);
  std::mt19937 rnd(7);
  const char* words[] = {"alpha", "beta", "gamma", "delta", "kappa", "sigma", "omega", "frame"};
  std::ofstream log(dir / "messages.jsonl");
  log << base::Json{{"ts", "2026-12-15T00:00:00Z"}, {"role", "system"}, {"content", "sys"}}.dump()
      << "\n";
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string role = i % 2 == 0 ? "user" : "assistant";
    std::string text = role + " text " + std::to_string(i) + ":";
    while (text.size() < sizes[i]) text += std::string(" ") + words[rnd() % 8];
    log << base::Json{{"ts", "2026-12-15T00:00:00Z"}, {"role", role}, {"content", text}}.dump()
        << "\n";
  }
  log.close();
  write_session_manifest(dir, work, id, sizes.size() + 1);
  return base::path_text(dir);
}

// The position of the first user message after another with nothing between, or -1. A summary
// standing before a question is no question.
int unanswered_question(const std::vector<std::pair<std::string, std::string>>& roles_texts) {
  for (size_t i = 1; i < roles_texts.size(); ++i) {
    const auto& [role, text] = roles_texts[i];
    const auto& [before, before_text] = roles_texts[i - 1];
    if (role == "user" && before == "user" && !before_text.starts_with(kSummaryHead))
      return static_cast<int>(i);
  }
  return -1;
}

TEST_F(WindowFit, AResumedChatFarOverTheWindowKeepsEveryAnswerAndItsFirstTurnIsAnswered) {
  constexpr uint64_t kDefaultWindow = 64000;
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
  } cases[] = {
      // Many texts of 5 to 50 KB: the twenty newest alone are over the window.
      {"long", {}},
      // Too few for a condensation by count, and still over the window.
      {"few", std::vector<size_t>(10, 45'000)},
  };
  for (size_t i = 0; i < 60; ++i) cases[0].sizes.push_back(5'000 + (i * 7'919) % 45'000);
  // Condensation requests fail, so the summary is the draft and names each condensed text.
  server_.set_responder([](const RecordedRequest& r) -> std::optional<FakeReply> {
    if (r.json().value("stream", false))
      return FakeReply::sse(sse::chat_text_reply({"FIRST-ANSWER"}));
    return FakeReply::text(500, "no summaries today");
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = write_long_session(work(), c.name, c.sizes);
    size_t before = server_.request_count();
    auto r = run({"chat", "--resume", c.name}, {}, std::string("hello\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("FIRST-ANSWER"));

    // The turn's request fits the window with its answer, every question has its answer, and
    // the task is there whole.
    std::optional<base::Json> turn;
    auto requests = server_.requests();
    for (size_t k = before; k < requests.size(); ++k)
      if (requests[k].json().value("stream", false)) turn = requests[k].json();
    ASSERT_TRUE(turn.has_value());
    EXPECT_LE(body_estimate(*turn) + (*turn)["max_tokens"].get<uint64_t>(), kDefaultWindow);
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& m : (*turn)["messages"])
      sent.emplace_back(m["role"].get<std::string>(), m["content"].get<std::string>());
    EXPECT_EQ(unanswered_question(sent), -1);
    EXPECT_EQ(sent.back(), (std::pair<std::string, std::string>{"user", "hello"}));

    // The saved log: no question without its answer, the new turn at its end, and every text
    // of the resumed log is still there whole or named in the summary.
    std::vector<std::pair<std::string, std::string>> saved;
    std::ifstream log(dir + "/messages.jsonl");
    for (std::string line; std::getline(log, line);) {
      auto j = base::Json::parse(line);
      saved.emplace_back(j["role"].get<std::string>(), j.value("content", ""));
    }
    ASSERT_GE(saved.size(), 4u);
    EXPECT_EQ(unanswered_question(saved), -1);
    EXPECT_EQ(saved[saved.size() - 2].second, "hello");
    EXPECT_EQ(saved.back(), (std::pair<std::string, std::string>{"assistant", "FIRST-ANSWER"}));
    std::string summary = saved[1].second;
    ASSERT_TRUE(summary.starts_with(kSummaryHead));
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      std::string head =
          std::string(i % 2 == 0 ? "user" : "assistant") + " text " + std::to_string(i) + ":";
      bool kept = false;
      for (const auto& [role, text] : saved)
        kept = kept || (text.starts_with(head) && text.size() >= c.sizes[i]);
      EXPECT_TRUE(kept || summary.find(head) != std::string::npos) << head;
    }
  }
}

TEST_F(WindowFit, CompactOnAShortChatOverTheWindowCompacts) {
  // Ten texts of 45 KB: too few for a condensation by count, and far over the window.
  std::string dir = write_long_session(work(), "few", std::vector<size_t>(10, 45'000));
  server_.set_responder([](const RecordedRequest&) -> std::optional<FakeReply> {
    return FakeReply::text(500, "no summaries today");
  });
  auto r = run({"chat", "--resume", "few"}, {}, std::string("/compact\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("[压缩] 完成："));
  EXPECT_THAT(r.out, Not(HasSubstr("无需压缩")));
  std::ifstream log(dir + "/messages.jsonl");
  std::vector<std::string> texts;
  for (std::string line; std::getline(log, line);)
    texts.push_back(base::Json::parse(line).value("content", ""));
  ASSERT_GE(texts.size(), 3u);
  EXPECT_TRUE(texts[1].starts_with(kSummaryHead));
  uint64_t kept = 0;
  for (size_t i = 2; i < texts.size(); ++i) kept += llm::estimate_text_tokens(texts[i]);
  EXPECT_LE(kept, 64000u * 40 / 100);
}

}  // namespace
}  // namespace kavrin::test

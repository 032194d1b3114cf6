/*
 * Tests choose_session against an in-memory SessionPort. It covers forking a stored session under
 * a new id with a kept message count, resuming by id, and continuing from the newest session or
 * starting fresh. It also tests split_colon_number, which splits the count off a fork spec.
 */
#include <gtest/gtest.h>

#include <map>

#include "repl/chat.h"

namespace kavrin::repl {
namespace {

// save records only each id's message count. load fails for "broken" and returns an empty optional
// for unknown ids. new_id yields "new1", "new2" and so on.
class MemorySessions : public SessionPort {
 public:
  base::Result<SavedSession> save(const std::string& id,
                                  const context::ConversationContext& c) override {
    saved[id] = c.messages.size();
    return SavedSession{id};
  }
  std::filesystem::path session_path(const std::string& id) const override { return id; }
  std::string new_id() override { return "new" + std::to_string(++ids); }
  bool valid_id(const std::string& id) const override {
    // A colon makes an id invalid, so "ab:c" is refused rather than read as a fork.
    return !id.empty() && id.find(':') == std::string::npos;
  }
  base::Result<std::optional<context::ConversationContext>> load(const std::string& id) override {
    if (id == "broken") return base::Error("bad manifest");
    auto it = stored.find(id);
    if (it == stored.end()) return std::optional<context::ConversationContext>();
    return std::optional<context::ConversationContext>(it->second);
  }
  std::optional<std::string> newest() override { return newest_id; }

  std::map<std::string, context::ConversationContext> stored;
  std::map<std::string, size_t> saved;
  std::optional<std::string> newest_id;
  int ids = 0;
};

// Builds a system message followed by messages - 1 alternating user and assistant messages,
// starting with user "ask 1". For example, conversation(3) is system, "ask 1", "answer".
context::ConversationContext conversation(size_t messages) {
  context::ConversationContext c = context::new_conversation_context("system");
  for (size_t i = 1; i < messages; ++i)
    c.messages.push_back(i % 2 ? llm::Message::user("ask " + std::to_string(i))
                               : llm::Message::assistant("answer"));
  return c;
}

std::string fresh() {
  return "fresh prompt";
}

TEST(SessionChoice, SplitsAColonNumber) {
  EXPECT_EQ(split_colon_number("ab:12"),
            std::make_pair(std::string("ab"), std::optional<uint64_t>(12)));
  EXPECT_EQ(split_colon_number("ab:+0").second, 0u);
  EXPECT_EQ(split_colon_number("ab:c"),
            std::make_pair(std::string("ab:c"), std::optional<uint64_t>()));
  // A sign other than '+', an empty number, or one beyond uint64 gives no count.
  EXPECT_EQ(split_colon_number("ab:-1").second, std::nullopt);
  EXPECT_EQ(split_colon_number("ab:99999999999999999999").second, std::nullopt);
  EXPECT_EQ(split_colon_number("ab:").second, std::nullopt);
}

TEST(SessionChoice, ForkKeepsTheCountUnderANewId) {
  MemorySessions port;
  port.stored["src"] = conversation(13);  // ends with an answer
  struct Case {
    std::string spec;
    size_t kept;
  } cases[] = {{"src:0", 1}, {"src:9999", 13}, {"src:3", 3}, {"src", 12}};
  for (const auto& c : cases) {
    auto chosen = choose_session(port, c.spec, std::nullopt, false, fresh);
    ASSERT_TRUE(chosen.ok()) << c.spec;
    EXPECT_EQ(chosen->conversation.messages.size(), c.kept) << c.spec;
    EXPECT_TRUE(chosen->id.starts_with("new"));
    EXPECT_EQ(chosen->note,
              "[已分支] src → " + chosen->id + "（保留 " + std::to_string(c.kept) + " 条消息）");
  }
  // Forking copies only: the stored source keeps all 13 messages.
  EXPECT_EQ(port.stored["src"].messages.size(), 13u);
  EXPECT_EQ(choose_session(port, std::string("ab:c"), std::nullopt, false, fresh).error().message(),
            "非法会话 id：ab:c");
  EXPECT_EQ(choose_session(port, std::string("gone"), std::nullopt, false, fresh).error().message(),
            "会话不存在：gone（kavrin sessions 查看）");
}

TEST(SessionChoice, ResumeContinueAndNew) {
  MemorySessions port;
  port.stored["old"] = conversation(3);
  auto resumed = choose_session(port, std::nullopt, std::string("old"), false, fresh);
  ASSERT_TRUE(resumed.ok());
  // The resume note carries the id, the first user message and the message count.
  EXPECT_EQ(resumed->note, "[会话已恢复] old · ask 1（3 条消息）");
  EXPECT_EQ(choose_session(port, std::nullopt, std::string("nope"), false, fresh).error().message(),
            "会话不存在：nope（kavrin sessions 查看）");

  // With no fork spec, no resume id and no newest session, the fresh conversation holds only its
  // system message and gets no note.
  auto none = choose_session(port, std::nullopt, std::nullopt, true, fresh);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->note);
  EXPECT_EQ(none->conversation.messages.size(), 1u);

  port.newest_id = "old";
  EXPECT_EQ(choose_session(port, std::nullopt, std::nullopt, true, fresh)->id, "old");
  // A newest session that cannot be read is never written over.
  port.newest_id = "broken";
  auto fallback = choose_session(port, std::nullopt, std::nullopt, true, fresh);
  ASSERT_TRUE(fallback.ok());
  EXPECT_NE(fallback->id, "broken");
  // Failing to load the newest session is not an error: a new session is made and the note says
  // so.
  EXPECT_EQ(fallback->note, "最近会话无法加载（broken），已新建会话");
}

}  // namespace
}  // namespace kavrin::repl

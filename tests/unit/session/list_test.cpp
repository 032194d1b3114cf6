// The read-only views: list order and titles, search snippets, the Markdown export.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "session/session_list.h"
#include "session/session_paths.h"
#include "session/session_store.h"
#include "support/test_util.h"

namespace kavrin::session {
namespace {

namespace fs = std::filesystem;
using llm::Message;

void put(const fs::path& work, const std::string& dir_name, const std::string& updated,
         const std::vector<Message>& messages, std::optional<std::string> title = std::nullopt,
         std::string id = "") {
  fs::path dir = sessions_root(work) / dir_name;
  auto ctx = context::new_conversation_context("sys needle");
  for (const auto& m : messages) ctx.messages.push_back(m);
  Manifest m = new_session_manifest(id.empty() ? dir_name : id, work);
  ASSERT_TRUE(save_session(dir, ctx, m).ok());
  m.updated_at = updated;
  m.title = std::move(title);
  ASSERT_TRUE(write_manifest(dir, m).ok());
}

TEST(SessionTitles, FromTheFirstLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"用户执行了命令 `git status` 并返回", "!git status"},
      {"用户执行了命令   `ls -la", "!ls -la"},
      {"[文件引用 src/lib.c] 看看", "@src/lib.c"},
      {"[文件引用", "[文件引用"},
      {"  \nsecond line", "<空消息>"},
      {"first\r\nsecond", "first"},
      {std::string(100, 'x'), std::string(60, 'x')},
      {std::string(30, 'x') + std::string(40, 'y') + "中文",
       std::string(30, 'x') + std::string(30, 'y')},
  };
  for (const auto& [text, title] : cases) EXPECT_EQ(session_title_from_message(text), title);
  std::string chinese;
  for (int i = 0; i < 70; ++i) chinese += "字";
  EXPECT_EQ(base::char_count(session_title_from_message(chinese)), 60u);
}

TEST(SessionList, OrderTitlesAndSkippedEntries) {
  test::TempDir tmp;
  fs::path work = tmp.path();
  EXPECT_TRUE(list_sessions(work, MessageCounts::Checked).empty());
  EXPECT_TRUE(search_sessions(work, "x").empty());
  put(work, "a", "2025-01-01T00:00:00Z", {Message::assistant("hi"), Message::user("first q")});
  put(work, "b", "2025-01-03T00:00:00Z", {Message::user("q")}, "");
  put(work, "c", "2025-01-02T00:00:00Z", {Message::assistant("no user")});
  put(work, "d", "2025-01-02T00:00:00Z", {}, "Mine", "d-manifest-id");
  put(work, "e", "2025-01-09T00:00:00Z", {}, "bad id", "../../x");
  tmp.write(".kavrin/sessions/f/manifest.json", "{");
  tmp.write(".kavrin/sessions/stray", "");
  auto list = list_sessions(work, MessageCounts::Checked);
  ASSERT_EQ(list.size(), 4u);
  std::vector<std::string> ids;
  for (const auto& s : list) ids.push_back(s.session_id);
  EXPECT_EQ(session_ids_newest_first(work), ids);
  EXPECT_EQ(list[0], (SessionSummary{"b", "2025-01-03T00:00:00Z", "", 2}));
  // c and d tie: the directory's order stands.
  std::vector<std::string> dir_order;
  for (const auto& e : fs::directory_iterator(sessions_root(work))) {
    std::string n = e.path().filename().string();
    if (n == "c" || n == "d") dir_order.push_back(n == "d" ? "d-manifest-id" : "c");
  }
  EXPECT_EQ((std::vector<std::string>{list[1].session_id, list[2].session_id}), dir_order);
  EXPECT_EQ(list[3], (SessionSummary{"a", "2025-01-01T00:00:00Z", "first q", 3}));
  for (const auto& s : list) {
    if (s.session_id == "c") {
      EXPECT_EQ(s.title, "");
    }
  }
}

// A manifest that does not say which log it counts (an older build's) has its log counted
// where the count is shown, once: the count and the log's size are then in the manifest, and
// the next listing takes them without reading the log. Where no count is shown, the manifest's
// own stands and nothing is written.
TEST(SessionList, AnOlderManifestIsCountedOnceThenCarriesItsLogSize) {
  test::TempDir tmp;
  const fs::path work = tmp.path();
  put(work, "old", "2025-01-01T00:00:00Z", {Message::user("q"), Message::assistant("a")});
  const fs::path dir = sessions_root(work) / "old", log = dir / "messages.jsonl";
  Manifest older = read_manifest(dir).value();
  older.log_bytes.reset();
  older.msg_count = 9;
  ASSERT_TRUE(write_manifest(dir, older).ok());

  EXPECT_EQ(list_sessions(work, MessageCounts::Unchecked)[0].msg_count, 9u);
  EXPECT_EQ(read_all_manifests(work, MessageCounts::Unchecked)[0].msg_count, 9u);
  EXPECT_EQ(read_manifest(dir).value(), older);

  EXPECT_EQ(list_sessions(work, MessageCounts::Checked)[0].msg_count, 3u);
  Manifest counted = read_manifest(dir).value();
  EXPECT_EQ(counted.log_bytes, fs::file_size(log));
  EXPECT_EQ(counted.msg_count, 3u);
  // The log is not read again: as many bytes of nothing count as before.
  tmp.write(".kavrin/sessions/old/messages.jsonl", std::string(fs::file_size(log), '\n'));
  EXPECT_EQ(list_sessions(work, MessageCounts::Checked)[0].msg_count, 3u);
  EXPECT_EQ(read_all_manifests(work, MessageCounts::Checked)[0].msg_count, 3u);
}

// The count goes into the manifest only over what was counted: not while a save holds the
// session's lock, not over a manifest rewritten since it was read, not for a log that changed
// since it was counted.
TEST(SessionList, TheCountIsWrittenBackOnlyOverWhatWasCounted) {
  test::TempDir tmp;
  const fs::path work = tmp.path();
  put(work, "s", "2025-01-01T00:00:00Z", {Message::user("q")});
  const fs::path dir = sessions_root(work) / "s", log = dir / "messages.jsonl";
  Manifest as_read = read_manifest(dir).value();
  as_read.log_bytes.reset();
  ASSERT_TRUE(write_manifest(dir, as_read).ok());
  const platform::FileIdentity identity = platform::file_identity(log).value();
  {
    auto held = lock_session_dir(dir);
    ASSERT_TRUE(held.ok());
    EXPECT_FALSE(record_log_count(dir, as_read, identity, 2));
  }
  Manifest renamed = as_read;
  renamed.title = "renamed meanwhile";
  ASSERT_TRUE(write_manifest(dir, renamed).ok());
  EXPECT_FALSE(record_log_count(dir, as_read, identity, 2));
  EXPECT_EQ(read_manifest(dir).value(), renamed);
  ASSERT_TRUE(write_manifest(dir, as_read).ok());
  tmp.write(".kavrin/sessions/s/messages.jsonl", test::read_file(log) + "\n");
  EXPECT_FALSE(record_log_count(dir, as_read, identity, 2));
  EXPECT_EQ(read_manifest(dir).value(), as_read);

  const platform::FileIdentity now = platform::file_identity(log).value();
  EXPECT_TRUE(record_log_count(dir, as_read, now, 2));
  EXPECT_EQ(read_manifest(dir)->log_bytes, now.size);
  EXPECT_EQ(read_manifest(dir)->msg_count, 2u);
}

TEST(SessionSearch, SnippetsCutAtCharacters) {
  test::TempDir tmp;
  fs::path work = tmp.path();
  std::string before60(60, 'a'), before61(61, 'a');
  std::string chinese;
  for (int i = 0; i < 30; ++i) chinese += "中";  // 90 bytes
  put(work, "old", "2025-01-01T00:00:00Z",
      {Message::user(before60 + "needle" + std::string(60, 'z')),
       Message::assistant(before61 + "needle" + std::string(61, 'z') + " needle"),
       Message::user("Needle only")});
  tmp.write(".kavrin/sessions/old/messages.jsonl",
            test::read_file(sessions_root(work) / "old/messages.jsonl") + "not json\n" +
                "{\"ts\":\"t\",\"role\":\"tool\",\"content\":\"x" + chinese + "yneedlez" + chinese +
                "\",\"tool_call_id\":\"c\"}\n");
  put(work, "new", "2025-01-02T00:00:00Z", {Message::user("a needle")}, "T");
  tmp.write(".kavrin/sessions/orphan/messages.jsonl",
            "{}\n{\"role\":\"user\",\"content\":\"needle\"}\n");
  auto hits = search_sessions(work, "needle");
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits[0], (SessionSearchHit{"new", "T", "a needle", 0, llm::Role::User}));
  EXPECT_EQ(hits[1].snippet, before60 + "needle" + std::string(60, 'z'));
  EXPECT_EQ(hits[2].snippet, "…" + before60 + "needle" + std::string(60, 'z') + "…");
  EXPECT_EQ(hits[2].message_index, 1u);
  EXPECT_EQ(hits[2].title, before60);  // the first user message's first 60 characters
  // Index 3 was the unreadable line; the window widens to whole characters.
  EXPECT_EQ(hits[3].message_index, 4u);
  EXPECT_EQ(hits[3].role, llm::Role::Tool);
  EXPECT_EQ(hits[3].snippet, "…" + chinese.substr(30) + "yneedlez" + chinese.substr(0, 60) + "…");
  EXPECT_EQ(hits[4], (SessionSearchHit{"orphan", "", "needle", 0, llm::Role::User}));
}

TEST(SessionExport, ExactMarkdown) {
  EXPECT_EQ(session_markdown({}), "# Kavrin 会话导出\n\n");
  std::vector<Message> messages = {
      Message::system("sys"), Message::user("q\x1b]0;t\x07\r\tz\xc2\x9b"),
      Message::assistant_with_calls("", {llm::ToolCall{"1", "function", {"a", "{\"x\":1}"}},
                                         llm::ToolCall{"2", "function", {"b", "{}"}}}),
      Message::tool("1", "out")};
  test::TempDir tmp;
  ASSERT_TRUE(export_session_markdown(messages, tmp / "x.md", ExportWrite::FollowPath).ok());
  // C0 controls go, tab stays (and so does U+009B: only C0 is dropped from the file).
  EXPECT_EQ(
      test::read_file(tmp / "x.md"),
      "# Kavrin 会话导出\n\n## 0 · system\n\nsys\n\n## 1 · user\n\nq]0;t\tz\xc2\x9b\n\n"
      "## 2 · assistant\n"
      "\n**工具调用**：`a({\"x\":1})`\n\n**工具调用**：`b({})`\n\n\n\n## 3 · tool\n\nout\n\n");
  EXPECT_FALSE(
      export_session_markdown(messages, tmp / "missing/x.md", ExportWrite::FollowPath).ok());

  // A new file only where nothing stands; a link there is replaced, never written through.
  fs::path target = tmp.write("target", "mine");
  fs::create_symlink(target, tmp / "link.md");
  EXPECT_FALSE(*export_session_markdown(messages, tmp / "link.md", ExportWrite::CreateNew));
  EXPECT_TRUE(*export_session_markdown(messages, tmp / "link.md", ExportWrite::ReplaceEntry));
  EXPECT_EQ(test::read_file(target), "mine");
  EXPECT_FALSE(fs::is_symlink(tmp / "link.md"));
  EXPECT_TRUE(*export_session_markdown(messages, tmp / "new.md", ExportWrite::CreateNew));
  EXPECT_EQ(test::read_file(tmp / "new.md"), test::read_file(tmp / "x.md"));
}

}  // namespace
}  // namespace kavrin::session

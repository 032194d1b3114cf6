// The session store: ids, manifest and log forms, the round trip through outputs/, damage and
// the checkpoint fallback, and what a save writes.
#include <gtest/gtest.h>

#include <regex>

#include "base/json.h"
#include "base/log.h"
#include "context/message_content.h"
#include "llm/model_facts.h"
#include "platform/fd_read.h"
#include "session/checkpoint.h"
#include "session/message_log.h"
#include "session/session_paths.h"
#include "session/session_store.h"
#include "support/log_capture.h"
#include "support/test_util.h"

namespace kavrin::session {
namespace {

namespace fs = std::filesystem;
using llm::Message;
using test::TempDir;

// Reads an expected file from the golden directory under the source tree.
std::string golden(const std::string& name) {
  return test::read_file(test::source_dir() / "tests/unit/session/golden" / name);
}

// Replaces every "ts" value with "T", so logs written at different times compare equal to the
// golden log.
std::string without_ts(std::string text) {
  return std::regex_replace(text, std::regex(R"("ts":"[^"]*")"), R"("ts":"T")");
}

TEST(SessionIds, OnlyPlainComponentsPass) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"abc-DEF_09", "abc-DEF_09"},
      {"  padded\t", "padded"},
      {std::string(128, 'x'), std::string(128, 'x')},
      {"", std::nullopt},
      {"a.b", std::nullopt},
      {"..", std::nullopt},
      {"a/b", std::nullopt},
      {"a b", std::nullopt},
      {"é", std::nullopt},
      {std::string(129, 'x'), std::nullopt},
  };
  fs::path work = "/w";
  // Ids are trimmed and may run to 128 characters. Dots, slashes, spaces, non-ASCII and empty ids
  // fail, and only a valid id gets a path under .kavrin/sessions.
  for (const auto& [id, want] : cases) {
    auto dir = session_dir(work, id);
    EXPECT_EQ(dir.has_value(), want.has_value()) << id;
    if (want) {
      EXPECT_EQ(*dir, work / ".kavrin/sessions" / *want);
    }
  }
  // Generated ids are 36 characters and pass validation unchanged.
  for (int i = 0; i < 20; ++i) {
    std::string id = new_session_id();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(valid_session_id(id), id);
  }
  // Timestamps are UTC to the second with a trailing Z.
  EXPECT_TRUE(std::regex_match(now_rfc3339(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

TEST(Manifest, FileFormAndStrictReading) {
  Manifest m = new_session_manifest("id-1", "/work/dir");
  EXPECT_EQ(m.created_at, m.updated_at);
  m.created_at = "2025-03-01T08:15:42Z";
  m.updated_at = "2025-03-02T08:15:42Z";
  m.work_dir = "C:\\项目";
  m.title = "标题 \"q\"";
  m.restore_degraded = "checkpoint_fallback";
  // The written form must match the golden file byte for byte, including backslashes, non-ASCII
  // text and quotes in the title, and must parse back to an equal manifest.
  EXPECT_EQ(manifest_text(m), golden("manifest.json"));
  EXPECT_EQ(parse_manifest(manifest_text(m)).value(), m);
  Manifest bare = new_session_manifest("id-1", "/w");
  // An absent title writes no title key at all.
  EXPECT_EQ(manifest_text(bare).find("title"), std::string::npos);

  // Holds every required field except updated_at, so each case below supplies its own ending.
  std::string base =
      R"("version":7,"session_id":"x","work_dir":"","committed_epoch":0,"msg_count":1,"estimated_tokens":2,"created_at":"a")";
  auto with = [&](const std::string& rest) { return parse_manifest("{" + base + rest + "}"); };
  // Unknown fields are ignored and a null title reads as absent.
  EXPECT_TRUE(with(R"(,"updated_at":"b","extra":[1],"title":null)").ok());
  EXPECT_FALSE(with(R"(,"updated_at":"b","title":null)")->title.has_value());
  EXPECT_NE(with("").error().message().find("missing field `updated_at`"), std::string::npos);
  // A field given twice is refused rather than one value winning.
  EXPECT_NE(with(R"(,"updated_at":"b","msg_count":3)").error().message().find("duplicate field"),
            std::string::npos);
  EXPECT_FALSE(with(R"(,"updated_at":1)").ok());
  // Any text after the closing brace fails the parse.
  EXPECT_FALSE(parse_manifest("{" + base + R"(,"updated_at":"b"} x)").ok());
  // 4294967296 is one past the largest 32-bit unsigned value, and the version field refuses it.
  EXPECT_FALSE(parse_manifest(R"({"version":4294967296})").ok());
}

TEST(MessageLog, StubsAndNames) {
  const std::pair<std::string, std::string> stems[] = {
      {"call.1/x_y", "call_1_x_y"}, {"é-ok", "_-ok"}, {"a b", "a_b"}};
  // Each character outside letters, digits, '-' and '_' becomes one '_', so the two-byte "é" gives
  // a single '_'.
  for (const auto& [in, out] : stems) EXPECT_EQ(sanitize_file_stem(in), out);
  const std::pair<std::string, std::optional<std::string>> refs[] = {
      {"[external:outputs/a.txt]\nhead", "a.txt"},   {"[external:outputs/.txt]", ".txt"},
      {"[external:outputs/]", std::nullopt},         {"[external:outputs/a.txt", std::nullopt},
      {"[external:outputs/../a.txt]", std::nullopt}, {"[external:outputs/a/b.txt]", std::nullopt},
      {"[external:outputs/a\\b.txt]", std::nullopt}, {"[external:outputs/a.TXT]", std::nullopt},
  };
  // A reference must close with ']' and name a single file, with no slash, backslash or "..",
  // ending in lowercase ".txt". Text after the bracket is ignored.
  for (const auto& [text, name] : refs) {
    auto got = parse_external_output_ref(text);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, name) << text;
  }
  // Records: "ts" required once, anything after the object refused.
  EXPECT_TRUE(deserialize_jsonl_record(R"({"ts":"t","role":"user","content":"x","z":1})").ok());
  // Each is refused: no ts, ts twice, null content, an unknown role, and a second object after the
  // first.
  for (const char* bad :
       {R"({"role":"user","content":"x"})", R"({"ts":"t","ts":"t","role":"user","content":"x"})",
        R"({"ts":"t","role":"user","content":null})", R"({"ts":"t","role":"x","content":""})",
        R"({"ts":"t","role":"user","content":"x"}{"ts":"t","role":"user","content":"x"})"})
    EXPECT_FALSE(deserialize_jsonl_record(bad).ok()) << bad;
}

// The tree reading of a log line, as a record would be read through a JSON document: the
// reference the record reader must agree with.
base::Result<JsonlRecord> record_through_tree(const std::string& line) {
  // Parses with no callback and exceptions off, so bad JSON comes back as a discarded value
  // instead of throwing.
  base::Json doc = base::Json::parse(line, nullptr, false);
  if (doc.is_discarded()) return base::Error("not JSON");
  if (!doc.is_object() || !doc.contains("ts") || !doc["ts"].is_string())
    return base::Error("no ts");
  // Only the object shape and ts are checked here; the message fields are left to
  // message_from_json_object.
  auto m = llm::message_from_json_object(doc);
  if (!m.ok()) return m.error();
  return JsonlRecord{std::move(*m), std::nullopt};
}

TEST(MessageLog, RecordReaderAgreesWithTreeReading) {
  struct Case {
    std::string line;
    bool ok;                 // the record reader takes it
    bool tree_only = false;  // only the tree takes it (it keeps the last of repeated members)
  };
  std::vector<Case> cases = {
      {R"({"ts":"t","role":"user","content":"hello"})", true},
      {R"({"ts":"t","role":"user","content":"q\"b\\s\/l\b\f\n\r\t end"})", true},
      {R"({"ts":"t","role":"user","content":"\u00e9\u6F22\u0041 é漢 \u0000 nul"})", true},
      {R"({"ts":"t","role":"user","content":"pair \ud83d\ude42 and 🙂"})", true},
      {R"({"ts":"t","role":"user","content":"lone \ud83d here"})", false},
      {R"({"ts":"t","role":"user","content":"lone \ude42 here"})", false},
      {R"({"ts":"t","role":"user","content":"bad \x escape"})", false},
      {R"({"ts":"t","role":"user","content":"short \u12"})", false},
      {"{\"ts\":\"t\",\"role\":\"user\",\"content\":\"raw \t tab\"}", false},
      {"{\"ts\":\"t\",\"role\":\"user\",\"content\":\"bad \xff byte\"}", false},
      {R"({"ts":"t","role":"user","content":[{"type":"text","text":"a\nb"},)"
       R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AA=="}}]})",
       true},
      {R"({"ts":"t","role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function",)"
       R"("function":{"name":"read_file","arguments":"{\"path\":\"a \\\"b\\\".txt\"}"}}]})",
       true},
      {R"({"ts":"t","role":"tool","content":"out","tool_call_id":"c1"})", true},
      {R"({"ts":"t","role":"tool","content":"out","tool_call_id":null})", true},
      {R"({ "z" : {"a":[1,2.5e3,{"b":null,"c":"\ud83d\ude42"}],"d":true}, "ts":"t",)"
       R"( "extra":"\u0041", "role":"user", "content":"x" , "n":-1 })",
       true},
      {R"({"ts":"t","role":"user","content":"x","content":"y"})", false, true},
      {R"({"ts":"t","role":"user"})", false},
      {R"({"ts":1,"role":"user","content":"x"})", false},
      {R"({"ts":"t","role":"user","content":"x"} trailing)", false},
      {R"({"ts":"t","role":"user","content":"unterminated)", false},
      {R"([{"ts":"t","role":"user","content":"x"}])", false},
  };
  // Every position of a byte that ends a plain run, in and around the eight-byte steps.
  for (size_t n = 0; n < 20; ++n) {
    for (std::string special : {"\\\"", "\\\\", "\\n", "é", "\\u00e9", "\x01"}) {
      // Each special sequence sits after n plain bytes among 19 plain bytes in all, so it lands at
      // every offset from 0 to 19. Only the raw \x01 control byte must be refused.
      std::string text = std::string(n, 'a') + special + std::string(19 - n, 'b');
      cases.push_back({R"({"ts":"t","role":"user","content":")" + text + "\"}", special != "\x01"});
    }
  }
  for (const auto& c : cases) {
    auto direct = deserialize_jsonl_record(c.line);
    auto tree = record_through_tree(c.line);
    EXPECT_EQ(direct.ok(), c.ok) << c.line;
    // The tree keeps the last of repeated members, so it alone takes the duplicate content case.
    EXPECT_EQ(tree.ok(), c.ok || c.tree_only) << c.line;
    if (direct.ok() && tree.ok()) {
      // Where both readers accept a line, they must build equal messages.
      EXPECT_EQ(direct->message, tree->message) << c.line;
    }
  }
}

// A log read in pieces: lines of every length straddle the piece ends, "\r\n" split between
// two pieces included, and come whole and in order.
TEST(MessageLog, LinesAcrossReadPiecesComeWhole) {
  TempDir tmp;
  constexpr size_t kPiece = platform::kReadPieceBytes;
  // "\r" ends the first piece and "\n" starts the second; "\n" is the last byte of the second.
  std::vector<std::string> lines = {std::string(kPiece - 1, 'x'), std::string(kPiece - 2, 'y')};
  std::string log = lines[0] + "\r\n" + lines[1] + "\n";
  for (size_t i = 0; log.size() < 5 * kPiece; ++i) {
    // i * 7919 % 40000 spreads line lengths between 0 and 39999 while the letter cycles through a
    // to z, until the log spans five pieces. Every third line ends in "\r\n".
    lines.push_back(std::to_string(i) + std::string(i * 7919 % 40000, 'a' + i % 26));
    log += lines.back() + (i % 3 == 0 ? "\r\n" : "\n");
  }
  // The final line has no newline and must still come out.
  lines.push_back("last line without a newline");
  log += lines.back();
  tmp.write("messages.jsonl", log);
  std::vector<std::string> got;
  // Line numbers are 1-based and consecutive, and each line arrives without its "\r\n" or "\n".
  ASSERT_TRUE(for_each_log_line(tmp / "messages.jsonl", [&](size_t number, auto line) {
                EXPECT_EQ(number, got.size() + 1);
                got.emplace_back(line.value_or("<none>"));
                return true;
              }).ok());
  ASSERT_EQ(got.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(got[i], lines[i]) << i;
}

// A read_file call with empty arguments under the given id.
llm::ToolCall call(const char* id) {
  return llm::ToolCall{id, "function", {"read_file", "{}"}};
}

// Index: 0 system, 1 image only, 2/4/6 assistant calls, 3 "c.1" 8193 bytes, 5 "c.1" Chinese,
// 7 no id (parts), 8 "c_1", 9 exactly 8192 bytes.
context::ConversationContext sample() {
  auto ctx = context::new_conversation_context("sys");
  ctx.messages.push_back(Message{
      llm::Role::User, std::vector<llm::ContentPart>{llm::ContentPart::image("data:x")}, {}, {}});
  std::string chinese;
  while (chinese.size() <= 8192) chinese += "中文结果";
  ctx.messages.push_back(Message::assistant_with_calls("", {call("c.1")}));
  ctx.messages.push_back(Message::tool("c.1", std::string(8193, 'a')));
  ctx.messages.push_back(Message::assistant_with_calls("", {call("c.1")}));
  ctx.messages.push_back(Message::tool("c.1", chinese));
  // One message makes three calls, with ids "", "c_1" and "small", which messages 7, 8 and 9
  // answer.
  ctx.messages.push_back(Message::assistant_with_calls("", {call(""), call("c_1"), call("small")}));
  ctx.messages.push_back(
      Message{llm::Role::Tool,
              std::vector<llm::ContentPart>{llm::ContentPart::text(std::string(9000, 'p')),
                                            llm::ContentPart::image("data:y")},
              {},
              std::string("")});
  ctx.messages.push_back(Message::tool("c_1", std::string(9000, 'c')));
  ctx.messages.push_back(Message::tool("small", std::string(8192, 's')));
  // A warm layer and epoch 2 let the round trip cover layers and epoch as well as messages.
  ctx.layers.warm.push_back(context::CompressedTurn{"goal", {}, {}, {}, {"k"}});
  ctx.epoch = 2;
  return ctx;
}

TEST(SessionStore, RoundTripMatchesGoldenLog) {
  TempDir tmp;
  fs::path dir = tmp / "s";
  auto ctx = sample();
  Manifest m = new_session_manifest("s", tmp.path());
  ASSERT_TRUE(save_session(dir, ctx, m).ok());
  EXPECT_EQ(without_ts(test::read_file(dir / "messages.jsonl")), golden("messages.jsonl"));
  // save_session fills in the manifest it is given: 10 messages and epoch 2.
  EXPECT_EQ(m.msg_count, 10u);
  EXPECT_EQ(m.committed_epoch, 2u);
  // Repeated ids get -2; "." and "_" both become "_" and so collide too.
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(dir / "outputs"))
    files.insert(e.path().filename().string());
  // Texts over 8192 bytes go to outputs/. Messages 3 and 5 give c_1.txt and c_1-2.txt, message 7's
  // empty id gives tool.txt, and message 8 gets c_1-3.txt. Message 9, at exactly 8192 bytes, stays
  // in the log.
  EXPECT_EQ(files, (std::set<std::string>{"c_1.txt", "c_1-2.txt", "tool.txt", "c_1-3.txt"}));

  auto loaded = load_session(dir);
  ASSERT_TRUE(loaded.ok() && *loaded);
  const auto& got = (*loaded)->context;
  ASSERT_EQ(got.messages.size(), 10u);
  // The image-only message comes back as the image marker text.
  EXPECT_EQ(got.messages[1].content, llm::Content("[图片]"));
  // The image part is dropped and the text part kept.
  EXPECT_EQ(got.messages[7].content, llm::Content(std::string(9000, 'p')));  // now plain text
  // Every other message, those kept in outputs/ included, comes back equal.
  for (size_t i : {0, 2, 3, 4, 5, 6, 8, 9}) EXPECT_EQ(got.messages[i], ctx.messages[i]) << i;
  EXPECT_EQ(got.layers.warm, ctx.layers.warm);
  EXPECT_EQ(got.epoch, 2u);
  EXPECT_EQ((*loaded)->manifest, m);
}

TEST(SessionStore, UnchangedOutputsAreNotWrittenAgainAndOrphansGo) {
  TempDir tmp;
  fs::path dir = tmp / "s";
  auto ctx = sample();
  Manifest m = new_session_manifest("s", tmp.path());
  SessionStore store(dir);
  ASSERT_TRUE(store.save(ctx, m).ok());
  ctx.messages.push_back(Message::user("more"));
  // Message 8 becomes 9001 bytes, so the bytes in its old c_1-3.txt no longer match.
  ctx.messages[8].content = std::string(9001, 'd');
  ctx.messages[3].content = "cleared";  // c_1.txt is no longer named
  ASSERT_TRUE(store.save(ctx, m).ok());
  // A name the saved log gave other bytes is not overwritten before the new log is in place:
  // the changed result takes the next free suffix, and the old files go after the save.
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(dir / "outputs"))
    files.insert(e.path().filename().string());
  // c_1.txt and c_1-3.txt are gone, while the unchanged c_1-2.txt and tool.txt remain and the
  // changed text sits in c_1-4.txt.
  EXPECT_EQ(files, (std::set<std::string>{"c_1-2.txt", "tool.txt", "c_1-4.txt"}));
  EXPECT_EQ(test::read_file(dir / "outputs/c_1-4.txt"), std::string(9001, 'd'));
  auto kept = platform::file_identity(dir / "outputs/c_1-2.txt");
  SessionStore other(dir);  // a fresh store compares bytes instead of its memory
  ASSERT_TRUE(other.load().ok());
  ASSERT_TRUE(other.save(ctx, m).ok());
  // An unchanged file identity means c_1-2.txt was not rewritten.
  EXPECT_EQ(platform::file_identity(dir / "outputs/c_1-2.txt"), kept);
}

TEST(SessionStore, ASaveNeverOverwritesTurnsSavedByAnotherStore) {
  TempDir tmp;
  fs::path dir = tmp / "s";
  auto ctx = sample();
  Manifest m = new_session_manifest("s", tmp.path());
  ASSERT_EQ(save_session(dir, ctx, m).value(), SaveStatus::Saved);
  SessionStore a(dir), b(dir);
  auto la = a.load(), lb = b.load();
  ASSERT_TRUE(la.ok() && *la && lb.ok() && *lb);
  auto ca = (*la)->context, cb = (*lb)->context;
  ca.messages.push_back(Message::user("from a"));
  cb.messages.push_back(Message::user("from b"));
  EXPECT_EQ(a.save(ca, (*la)->manifest).value(), SaveStatus::Saved);
  std::string after_a = test::read_file(dir / "messages.jsonl");
  // b saves from a state that a's save has since replaced, so it writes nothing and the log stays
  // as a left it.
  EXPECT_EQ(b.save(cb, (*lb)->manifest).value(), SaveStatus::ChangedElsewhere);
  EXPECT_EQ(test::read_file(dir / "messages.jsonl"), after_a);
  // Its own saves do not count as changes; a rename on disk is kept.
  Manifest renamed = read_manifest(dir).value();
  renamed.title = "renamed";
  ASSERT_TRUE(write_manifest(dir, renamed).ok());
  ca.messages.push_back(Message::user("again from a"));
  EXPECT_EQ(a.save(ca, (*la)->manifest).value(), SaveStatus::Saved);
  // a's save takes the title found on disk into the manifest it was given and keeps it in the
  // file.
  EXPECT_EQ((*la)->manifest.title, "renamed");
  EXPECT_EQ(read_manifest(dir).value().title, "renamed");
  // Deleted meanwhile: saved again, and said.
  fs::remove_all(dir);
  // Recreated reports that the directory was gone, and the whole conversation is written again.
  EXPECT_EQ(a.save(ca, (*la)->manifest).value(), SaveStatus::Recreated);
  EXPECT_EQ(load_session(dir).value()->context.messages.size(), ca.messages.size());
}

TEST(SessionStore, DeferredOutputsAreReadWhenAsked) {
  TempDir tmp;
  fs::path dir = tmp / "s";
  auto ctx = sample();
  Manifest m = new_session_manifest("s", tmp.path());
  ASSERT_TRUE(save_session(dir, ctx, m).ok());
  // Removing tool.txt leaves one deferred output that cannot be read back.
  fs::remove(dir / "outputs/tool.txt");
  auto kept = platform::file_identity(dir / "outputs/c_1.txt");
  SessionStore store(dir);
  auto loaded = store.load_deferring_outputs();
  ASSERT_TRUE(loaded.ok() && *loaded);
  auto& got = (*loaded)->context;
  // After a deferring load, messages 3, 5, 7 and 8 still hold their external references.
  for (size_t i : {3, 5, 7, 8})
    EXPECT_TRUE(parse_external_output_ref(context::message_text(got.messages[i].content))) << i;
  // The long text kept in the log (8,192 bytes) is left there until asked for.
  EXPECT_EQ(context::message_text(got.messages[9].content), "");
  // Each deferred text counts a quarter of its bytes: 8192 / 4 = 2048 for message 9, plus each
  // remaining file's size over 4. The removed tool.txt adds nothing.
  uint64_t tokens = 8192 / 4;
  for (const char* name : {"c_1.txt", "c_1-2.txt", "c_1-3.txt"})
    tokens += fs::file_size(dir / "outputs" / name) / 4;
  EXPECT_EQ(store.deferred_output_tokens(), tokens);

  // Reading fills in whatever it finds, and message 7's file is gone, so its reference stays.
  store.read_deferred_outputs(got);
  for (size_t i : {3, 5, 8, 9}) EXPECT_EQ(got.messages[i], ctx.messages[i]) << i;
  EXPECT_TRUE(parse_external_output_ref(context::message_text(got.messages[7].content)));
  // Nothing counts as deferred once read, even with one file missing.
  EXPECT_EQ(store.deferred_output_tokens(), 0u);
  // What was read counts as written: the next save leaves the file alone.
  ASSERT_TRUE(store.save(got, m).ok());
  EXPECT_EQ(platform::file_identity(dir / "outputs/c_1.txt"), kept);
}

// Long texts a resume leaves in the log come back whole, from the log as it was loaded even
// when another save replaced it meanwhile; a save before they are back waits for them and
// writes them whole, so no log is replaced by a conversation that lacks them.
TEST(SessionStore, LongTextsLeftInTheLogComeBackWholeOrTheLogIsKept) {
  TempDir tmp;
  fs::path dir = tmp / "s";
  auto ctx = context::new_conversation_context("sys");
  std::string long_text;
  while (long_text.size() < 7000) long_text += "line \"quoted\" 漢字 🙂\n";
  // long_text is at least 7000 bytes, under the 8192 that moves a text to outputs/, so messages 1
  // and 3 keep their texts in the log.
  ctx.messages.push_back(Message::user(long_text));
  ctx.messages.push_back(Message::assistant_with_calls("", {call("c1")}));
  ctx.messages.push_back(Message::tool("c1", long_text + "tail"));
  ctx.messages.push_back(Message::assistant("short"));
  Manifest m = new_session_manifest("s", tmp.path());
  ASSERT_TRUE(save_session(dir, ctx, m).ok());
  std::string saved_log = test::read_file(dir / "messages.jsonl");

  enum class Meanwhile { Nothing, AnotherSave, MessagesMoved };
  for (Meanwhile meanwhile :
       {Meanwhile::Nothing, Meanwhile::AnotherSave, Meanwhile::MessagesMoved}) {
    SCOPED_TRACE(static_cast<int>(meanwhile));
    // Each scenario starts from the same saved log.
    tmp.write("s/messages.jsonl", saved_log);
    SessionStore store(dir);
    auto loaded = store.load_deferring_outputs();
    ASSERT_TRUE(loaded.ok() && *loaded);
    auto& got = (*loaded)->context;
    EXPECT_EQ(context::message_text(got.messages[1].content), "");
    EXPECT_EQ(context::message_text(got.messages[3].content), "");
    // The short message 4 loads whole, while the long texts load empty.
    EXPECT_EQ(got.messages[4], ctx.messages[4]);
    // Before the texts are back: the save waits for them and writes them whole.
    Manifest mm = m;
    auto early = store.save(got, mm);
    ASSERT_TRUE(early.ok()) << early.error().message();
    EXPECT_EQ(*early, SaveStatus::Saved);
    // The save writes the texts whole but leaves got as it was.
    EXPECT_EQ(context::message_text(got.messages[1].content), "");
    {
      SessionStore reader(dir);
      auto reread = reader.load();
      ASSERT_TRUE(reread.ok() && *reread);
      EXPECT_EQ((*reread)->context.messages, ctx.messages);
      // estimated_tokens is computed over the whole texts, not the empty loaded ones.
      EXPECT_EQ(mm.estimated_tokens, llm::estimate_messages_tokens(ctx.messages));
    }

    if (meanwhile == Meanwhile::AnotherSave) {
      auto other = ctx;
      other.messages.resize(2);
      Manifest om = m;
      // Another save shortens the log to two messages before the texts are read.
      ASSERT_TRUE(save_session(dir, other, om).ok());
    } else if (meanwhile == Meanwhile::MessagesMoved) {
      // Removing message 1 shifts the messages, so the texts no longer line up with their places.
      got.messages.erase(got.messages.begin() + 1);
    }
    std::string on_disk = test::read_file(dir / "messages.jsonl");
    // Texts come from the log as it was loaded, whatever is on disk now.
    store.read_deferred_outputs(got);
    if (meanwhile == Meanwhile::MessagesMoved) {
      // A text that found no place: the conversation goes to a new session, the log stays.
      EXPECT_EQ(context::message_text(got.messages[2].content), "");
      // Both long texts found no place.
      EXPECT_EQ(store.lost_texts(), 2u);
      auto status = store.save(got, mm);
      ASSERT_TRUE(status.ok());
      EXPECT_EQ(*status, SaveStatus::TextsLost);
      EXPECT_EQ(test::read_file(dir / "messages.jsonl"), on_disk);
      continue;
    }
    EXPECT_EQ(got.messages, ctx.messages);
    EXPECT_EQ(store.deferred_output_tokens(), 0u);
    auto status = store.save(got, mm);
    ASSERT_TRUE(status.ok());
    // Once another save has come in between, the save reports ChangedElsewhere.
    EXPECT_EQ(*status,
              meanwhile == Meanwhile::Nothing ? SaveStatus::Saved : SaveStatus::ChangedElsewhere);
  }

  // A history the repair changes gets its texts at once.
  auto broken = ctx;
  // A tool message that answers no call: the deferring load removes it, and its result equals ctx
  // with the texts already present.
  broken.messages.push_back(Message::tool("stray", long_text));
  ASSERT_TRUE(save_session(dir, broken, m).ok());
  SessionStore store(dir);
  auto loaded = store.load_deferring_outputs();
  ASSERT_TRUE(loaded.ok() && *loaded);
  EXPECT_EQ((*loaded)->context.messages, ctx.messages);
}

// A save of a compaction stopped just before any one of its files (as a kill there would)
// leaves files that load together: the earlier archive is always there, a log without the
// condensed messages always comes with the archive that stands for them, and the next save
// keeps what was loaded.
TEST(SessionStore, ASaveStoppedBeforeAnyFileKeepsTheArchive) {
  // stop_before makes the save stop just before writing the named file, each file in turn.
  for (const char* stop_at : {"manifest.json", "layers.json", "messages.jsonl"}) {
    SCOPED_TRACE(stop_at);
    TempDir tmp;
    fs::path dir = tmp / "s";
    auto ctx = context::new_conversation_context("sys");
    for (int i = 0; i < 4; ++i) {
      ctx.messages.push_back(Message::user("question " + std::to_string(i)));
      ctx.messages.push_back(Message::assistant("answer " + std::to_string(i)));
    }
    ctx.layers.cold.push_back(context::ColdEntry{"the earliest goal", "done", {"early"}});
    ctx.epoch = 1;
    Manifest m = new_session_manifest("s", tmp.path());
    ASSERT_TRUE(save_session(dir, ctx, m).ok());

    auto compacted = ctx;
    // Removing messages 1 to 6 leaves system, "question 3" and "answer 3"; the new warm turn
    // stands for the removed ones.
    compacted.messages.erase(compacted.messages.begin() + 1, compacted.messages.begin() + 7);
    compacted.layers.warm.push_back(context::CompressedTurn{"question 0 to 2", {}, {}, {}, {}});
    compacted.epoch = 2;
    SessionStore stopped(dir,
                         {.stop_before = [&](std::string_view name) { return name == stop_at; }});
    ASSERT_TRUE(stopped.load().ok());
    Manifest sm = m;
    EXPECT_FALSE(stopped.save(compacted, sm).ok());

    SessionStore next(dir);
    auto loaded = next.load();
    ASSERT_TRUE(loaded.ok() && *loaded);
    auto& got = (*loaded)->context;
    EXPECT_EQ(got.layers.cold, ctx.layers.cold);
    // Either the compaction landed whole, layers included, or the log still holds every old
    // message.
    if (got.messages.size() == compacted.messages.size())
      EXPECT_EQ(got.layers, compacted.layers);
    else
      EXPECT_EQ(got.messages, ctx.messages);
    Manifest nm = (*loaded)->manifest;
    // The next save must succeed on whatever was loaded and keep its layers.
    auto saved = next.save(got, nm);
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    auto again = load_session(dir);
    ASSERT_TRUE(again.ok() && *again);
    EXPECT_EQ((*again)->context.layers, got.layers);
  }
}

TEST(SessionStore, DamageIsSkippedKeptAndFallsBackToCheckpoints) {
  TempDir tmp;
  fs::path dir = tmp / "s";
  auto ctx = sample();
  Manifest m = new_session_manifest("s", tmp.path());
  ASSERT_TRUE(save_session(dir, ctx, m).ok());
  std::string log = test::read_file(dir / "messages.jsonl");
  size_t second = log.find('\n') + 1;
  // Line 2 is not JSON, line 3 not UTF-8, line 4 over the cap; the rest still loads.
  std::string damaged = log.substr(0, second) + "{broken\n" + "\xff\xfe\n" +
                        std::string(kLogLineMaxBytes + 1, 'x') + "\n" + "   \n" +
                        log.substr(log.find('\n', second) + 1);
  tmp.write("s/messages.jsonl", damaged);
  kavrin::test::LogCapture logs;
  SessionStore store(dir);
  auto loaded = store.load();
  ASSERT_TRUE(loaded.ok() && *loaded);
  EXPECT_EQ((*loaded)->context.messages.size(), 9u);  // the image message was on line 2
  EXPECT_TRUE(logs.contains("skip bad jsonl line line=2")) << logs.lines()[0];
  EXPECT_TRUE(logs.contains("skip bad jsonl line line=3"));
  EXPECT_TRUE(logs.contains("skip bad jsonl line line=4"));
  auto again = (*loaded)->context;
  // The first save after a damaged load keeps the damaged log once, byte for byte, under a
  // .corrupt- name.
  ASSERT_TRUE(store.save(again, (*loaded)->manifest).ok());
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("messages.jsonl.corrupt-")) copies.push_back(e);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(test::read_file(copies[0]), damaged);

  // The outputs the kept copy names stay even once the live log stops naming them.
  again.messages.resize(2);
  ASSERT_TRUE(store.save(again, (*loaded)->manifest).ok());
  EXPECT_TRUE(fs::exists(dir / "outputs/c_1.txt"));
  // Nothing is pruned while the kept copy still names the outputs.
  EXPECT_EQ(prune_orphan_outputs(dir).value(), 0u);

  // Missing log: the newest readable checkpoint, under the directory's own name.
  Checkpoint c;
  c.session_id = "someone-else";
  c.summary_natural = "  summary  ";
  c.goals = {"g1"};
  // A decision with a reason shows it in parentheses, and the artifact shows its title then its
  // id.
  c.decisions = {{"d1", "", {}}, {"d2", "because", {}}};
  c.artifacts = {{"a1", "Art", "", ""}};
  for (uint32_t epoch : {3u, 4u}) {
    c.epoch = epoch;
    tmp.write("s/checkpoints/epoch-" + std::to_string(epoch) + ".json", checkpoint_text(c));
  }
  // Epoch 9 is cut off and unreadable, and epoch-0012 has leading zeros; neither is used, so epoch
  // 4 is the newest restored.
  tmp.write("s/checkpoints/epoch-9.json", "{\"version\":2,");
  tmp.write("s/checkpoints/epoch-0012.json", checkpoint_text(c));
  fs::remove(dir / "messages.jsonl");
  SessionStore fresh(dir);
  auto restored = fresh.load();
  ASSERT_TRUE(restored.ok() && *restored);
  const auto& r = **restored;
  ASSERT_EQ(r.context.messages.size(), 2u);
  // The restored conversation is the system message plus one message built from the checkpoint,
  // with the summary trimmed.
  EXPECT_EQ(*r.context.messages[1].content.text_ptr(),
            "[Restored checkpoint epoch 4 — prior tool chain unavailable]\n\nsummary\n\nGoals:\n- "
            "g1\n\nDecisions:\n- d1\n- d2 (because)\n\nArtifacts:\n- Art (a1)");
  EXPECT_EQ(r.context.epoch, 4u);
  // The id comes from the directory name, not the checkpoint's session_id.
  EXPECT_EQ(r.manifest.session_id, "s");
  EXPECT_EQ(r.manifest.restore_degraded, "checkpoint_fallback");
  EXPECT_EQ(r.manifest.msg_count, 2u);
  std::string old_manifest = test::read_file(dir / "manifest.json");
  auto rm = r.manifest;
  // Saving the restored session keeps the previous manifest as a .corrupt- copy with the same
  // bytes.
  ASSERT_TRUE(fresh.save(r.context, rm).ok());
  bool manifest_kept = false;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("manifest.json.corrupt-"))
      manifest_kept = test::read_file(e) == old_manifest;
  EXPECT_TRUE(manifest_kept);

  // A corrupt manifest falls back too; no checkpoint at all gives nothing.
  tmp.write("t/manifest.json", "{");
  tmp.write("t/messages.jsonl", log);
  // A corrupt manifest with a good log but no checkpoints gives nothing, and so does a missing
  // directory.
  EXPECT_FALSE(load_session(tmp / "t").value().has_value());
  EXPECT_FALSE(load_session(tmp / "none").value().has_value());
}

TEST(SessionStore, StaleTemporariesGoAndALockedSessionFailsClearly) {
  TempDir tmp;
  fs::path dir = tmp / "s";
  auto ctx = sample();
  Manifest m = new_session_manifest("s", tmp.path());
  ASSERT_TRUE(save_session(dir, ctx, m).ok());
  fs::path old_tmp = tmp.write("s/outputs/.c_1.txt.123.0123456789abcdef.tmp", "x");
  fs::path new_tmp = tmp.write("s/.messages.jsonl.77.0123456789abcdef.tmp", "x");
  // The outputs temporary is made two hours old; the log temporary stays fresh.
  fs::last_write_time(old_tmp, fs::file_time_type::clock::now() - std::chrono::hours(2));
  // The store is built with a 200 ms option.
  SessionStore store(dir, {std::chrono::milliseconds(200)});
  ASSERT_TRUE(store.save(ctx, m).ok());
  // The save removes only the old temporary.
  EXPECT_FALSE(fs::exists(old_tmp));
  EXPECT_TRUE(fs::exists(new_tmp));

  auto held = lock_session_dir(dir);
  ASSERT_TRUE(held.ok());
  auto start = std::chrono::steady_clock::now();
  // With the lock held, the save fails with the other-process message well within five seconds.
  auto r = store.save(ctx, m);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("另一个 Kavrin 进程正在写入该会话"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace kavrin::session

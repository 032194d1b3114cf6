#include "repl/line_editor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "repl/repl_helper.h"
#include "support/test_util.h"

namespace kavrin::repl {
namespace {

EditSession session(int columns, const EditorHelper* helper = nullptr,
                    const EditorHistory* history = nullptr) {
  return EditSession(helper, EditorPrompt{"> ", "> "}, history, false, columns);
}

std::string feed(EditSession& s, std::string_view bytes,
                 EditSession::Step expect = EditSession::Step::Continue) {
  std::string out;
  EXPECT_EQ(s.feed(bytes, out), expect) << bytes;
  return out;
}

TEST(LineEditor, WideCharactersKeepTheCursorRight) {
  EditSession s = session(80);
  EXPECT_TRUE(feed(s, "你好").ends_with("> 你好\r\x1b[6C"));
  EXPECT_TRUE(feed(s, "\x1b[D").ends_with("\r\x1b[4C"));
  feed(s, "a");
  EXPECT_EQ(s.line(), "你a好");
  EXPECT_EQ(s.cursor(), 4u);
  feed(s, "\x7f\x7f");
  EXPECT_EQ(s.line(), "好");
  EXPECT_EQ(s.cursor(), 0u);
}

TEST(LineEditor, WrapsOverRows) {
  EditSession s = session(10);
  EXPECT_TRUE(feed(s, "abcdefghij").ends_with("abcdefghij\r\x1b[2C"));
  // Home: the cursor goes up to the first row; the next draw starts there.
  EXPECT_TRUE(feed(s, "\x01").ends_with("\x1b[1A\r\x1b[2C"));
  std::string again = feed(s, "\x05");
  EXPECT_TRUE(again.starts_with("\r\x1b[J")) << again;

  EditSession exact = session(10);
  EXPECT_TRUE(feed(exact, "abcdefgh").ends_with("abcdefgh\r\n\r"));
  // A wide character that does not fit the row's end goes to the next row.
  EditSession wide = session(5);
  EXPECT_TRUE(feed(wide, "ab你").ends_with("\r\x1b[2C"));
}

TEST(LineEditor, BracketedPasteKeepsLinesAndSplitMarkers) {
  EditSession s = session(80);
  feed(s, "\x1b[200~one\r\ntwo\x1b[20");
  feed(s, "1~!");
  EXPECT_EQ(s.line(), "one\ntwo!");
  feed(s, "\r", EditSession::Step::Accept);
  EditSession split = session(80);
  feed(split, "\x1b");
  EXPECT_TRUE(split.awaits_escape());
  feed(split, "[Dx");
  EXPECT_EQ(split.line(), "x");
  // Only an escape that may be whole already ends its wait by time, and is then one key, never
  // text; a paste's split end marker and a split character wait for their rest.
  EditSession waits = session(80);
  feed(waits, "\x1b[200~a\x1b[20");
  EXPECT_FALSE(waits.awaits_escape());
  feed(waits, "1~b\xe6\x97");
  EXPECT_FALSE(waits.awaits_escape());
  feed(waits, "\xa5\x1b");
  EXPECT_TRUE(waits.awaits_escape());
  std::string out;
  EXPECT_EQ(waits.settle_escape(out), EditSession::Step::Continue);
  EXPECT_FALSE(waits.awaits_escape());
  feed(waits, "[Dc");
  EXPECT_EQ(waits.line(), "ab日[Dc");
}

// A paste whose end marker never comes wedges nothing, and a paste that only stalled stays a
// paste: once it went quiet, only a key that pasted text cannot hold (Ctrl+C, Ctrl+D, Esc)
// coming alone ends it and acts; a lone Enter or letter, and bytes that come in a run after the
// pause or before it, go on being pasted text.
TEST(LineEditor, AQuietPasteEndsOnlyAtAKeyTextCannotHold) {
  struct Row {
    const char* lone;
    bool ends;
    const char* line;  // after the lone key
  };
  // Ctrl+C clears the half-made line; Ctrl+D at its end and Esc leave it.
  const Row rows[] = {
      {"\r", false, "one\n\ntwo\nthree\n"}, {"y", false, "one\n\ntwo\nthreey"},  {"\x03", true, ""},
      {"\x04", true, "one\n\ntwo\nthree"},  {"\x1b", true, "one\n\ntwo\nthree"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.lone));
    EditSession s = session(80);
    feed(s, "\x1b[200~one\r");
    feed(s, "\r");  // alone, but no pause yet: still pasted
    s.paste_went_quiet();
    feed(s, "two\rthree");  // a run after the pause: the paste goes on
    s.paste_went_quiet();
    feed(s, row.lone);
    // A lone ESC may be the head of more: it is judged once the escape wait is over.
    std::string out;
    if (s.awaits_escape()) EXPECT_EQ(s.settle_escape(out), EditSession::Step::Continue);
    EXPECT_EQ(s.line(), row.line);
    if (row.ends) {
      // The key cut the paste: its rest, coming late up to its end marker, is dropped, never
      // typed, and is owed to the next reader while it lasts.
      feed(s, "\r!touch x\r");
      EXPECT_TRUE(s.paste_rest_owed());
      feed(s, "last\r\x1b[201~");
      EXPECT_FALSE(s.paste_rest_owed());
      EXPECT_EQ(s.line(), row.line);
    }
    // After the paste ended, Enter sends the line; inside it, Enter is text.
    feed(s, "\r", row.ends ? EditSession::Step::Accept : EditSession::Step::Continue);
  }
  // An ESC after the pause with more right behind it goes on with the paste: here its end.
  EditSession marker = session(80);
  feed(marker, "\x1b[200~one");
  marker.paste_went_quiet();
  feed(marker, "\x1b");
  EXPECT_TRUE(marker.awaits_escape());
  feed(marker, "[201~\r", EditSession::Step::Accept);
  EXPECT_EQ(marker.line(), "one");
  // A session not in a paste is not changed by a pause.
  EditSession plain = session(80);
  plain.paste_went_quiet();
  feed(plain, "x\r", EditSession::Step::Accept);
  EXPECT_EQ(plain.line(), "x");
}

// The rest of a cut paste owed by an earlier reader (a question) is dropped up to its end
// marker; should that marker never come, a key pasted text cannot hold, coming alone once the
// rest went quiet, gives the rest up and acts, and cuts nothing again: the keys after it are
// typed.
TEST(LineEditor, ACutPastesRestIsDroppedUntilItsEndOrGivenUpAfterAQuietWhile) {
  EditSession owed = session(80);
  owed.owe_paste_rest(false);
  feed(owed, "es\r!touch x\r");
  feed(owed, "\x03");  // no pause before it: more of the rest
  feed(owed, "\r\x1b[201~ab");
  EXPECT_EQ(owed.line(), "ab");
  feed(owed, "\r", EditSession::Step::Accept);

  struct Row {
    const char* lone;
    EditSession::Step step;
  };
  const Row rows[] = {{"\x03", EditSession::Step::Interrupt},
                      {"\x04", EditSession::Step::End},
                      {"\x1b", EditSession::Step::Continue}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.lone));
    EditSession s = session(80);
    s.owe_paste_rest(false);
    feed(s, "!touch x");
    s.paste_went_quiet();
    std::string out;
    if (row.lone == std::string("\x1b")) {
      feed(s, row.lone);
      ASSERT_TRUE(s.awaits_escape());
      EXPECT_EQ(s.settle_escape(out), row.step);
    } else {
      feed(s, row.lone, row.step);
    }
    EXPECT_FALSE(s.paste_rest_owed());
    if (row.step != EditSession::Step::Continue) continue;
    feed(s, "z\r", EditSession::Step::Accept);
    EXPECT_EQ(s.line(), "z");
  }
  // Owed and quiet already when the prompt opens: the first lone Ctrl+C gives it up.
  EditSession quiet = session(80);
  quiet.owe_paste_rest(true);
  feed(quiet, "\x03", EditSession::Step::Interrupt);
  EXPECT_FALSE(quiet.paste_rest_owed());
}

// A paste's start marker split after any of its bytes, the halves read apart with the escape
// wait over in between (a lone ESC settled as the Escape key): the paste is still one paste,
// its line breaks text.
TEST(LineEditor, AStartMarkerSplitAnywhereStillBeginsThePaste) {
  const std::string marker(platform::kPasteStart);
  for (size_t split = 1; split <= marker.size(); ++split) {
    SCOPED_TRACE(split);
    EditSession s = session(80);
    feed(s, marker.substr(0, split));
    std::string out;
    if (s.awaits_escape()) EXPECT_EQ(s.settle_escape(out), EditSession::Step::Continue);
    EXPECT_FALSE(s.awaits_escape());
    feed(s, marker.substr(split) + "one\r!two");
    feed(s, std::string(platform::kPasteEnd) + "\r", EditSession::Step::Accept);
    EXPECT_EQ(s.line(), "one\n!two");
  }
  // After an Escape key, the start of a marker that does not go on is typed text as ever.
  EditSession typed = session(80);
  feed(typed, "\x1b");
  std::string out;
  typed.settle_escape(out);
  feed(typed, "[2");
  feed(typed, "x\r", EditSession::Step::Accept);
  EXPECT_EQ(typed.line(), "[2x");
}

// The one key decoder's keys: a function key is one key and no part of the line, an SS3
// arrow moves, Ctrl+Left and Alt+B move by words, Delete drops the character under the cursor.
TEST(LineEditor, FunctionKeysAreNoText) {
  struct Case {
    std::string bytes;
    std::string line;
    size_t cursor;
  } cases[] = {
      {"a\x1bOPb\x1b[15~c\x1b[[Ad\x1b[1;2R", "abcd", 4},
      {"ab\x1bODc", "acb", 2},
      {"one two\x1b[1;5Dx", "one xtwo", 5},
      {"one two\x1b"
       "bx",
       "one xtwo", 5},
      {"abc\x01\x1b[3~", "bc", 0},
  };
  for (const auto& c : cases) {
    EditSession s = session(80);
    feed(s, c.bytes);
    EXPECT_EQ(s.line(), c.line) << c.bytes;
    EXPECT_EQ(s.cursor(), c.cursor) << c.bytes;
  }
}

TEST(LineEditor, KeysEndTheLine) {
  // Ctrl+C clears a line with text and ends an empty one.
  EditSession c = session(80);
  feed(c, "abc\x03");
  EXPECT_EQ(c.line(), "");
  feed(c, "\x03", EditSession::Step::Interrupt);
  EditSession d = session(80);
  feed(d, "\x04", EditSession::Step::End);
  EditSession kept = session(80);
  feed(kept, "ab\x01\x04");
  EXPECT_EQ(kept.line(), "b");

  // Lines typed ahead in one read: the first is accepted, the rest waits for the next prompt;
  // after Ctrl+C nothing is kept.
  EditSession fast = session(80);
  feed(fast, "one\rtwo\r\x1b[A", EditSession::Step::Accept);
  EXPECT_EQ(fast.line(), "one");
  EXPECT_EQ(fast.take_unread(), "two\r\x1b[A");
  EXPECT_EQ(fast.take_unread(), "");
  EditSession cut = session(80);
  feed(cut, "\x03rest\r", EditSession::Step::Interrupt);
  EXPECT_EQ(cut.take_unread(), "");
}

TEST(LineEditor, TabCompletesOrLists) {
  test::TempDir work;
  test::TempDir config;
  ReplHelper helper(work.path(), config.path(), false);
  EditSession s = session(80, &helper);
  std::string out = feed(s, "/co\t");
  EXPECT_NE(out.find("\r\n/compact  /config  /context  /cost\r\n"), std::string::npos) << out;
  EXPECT_EQ(s.line(), "/co");
  feed(s, "m\t");
  EXPECT_EQ(s.line(), "/compact");
  // The hint is drawn after the line and taken with Right.
  EditSession h = session(80, &helper);
  EXPECT_NE(feed(h, "/co").find("/cost"), std::string::npos);
  feed(h, "\x1b[C");
  EXPECT_EQ(h.line(), "/cost");
}

TEST(LineEditor, HistoryIsBrowsedAndKeptPrivate) {
  test::TempDir dir;
  EditorHistory history;
  history.add("first");
  history.add("two\nlines \\ here");
  history.add("two\nlines \\ here");
  history.add("");
  EXPECT_EQ(history.entries().size(), 2u);
  EditSession s = session(80, nullptr, &history);
  feed(s, "draft");
  feed(s, "\x1b[A");
  EXPECT_EQ(s.line(), "two\nlines \\ here");
  feed(s, "\x1b[A\x1b[A");
  EXPECT_EQ(s.line(), "first");
  feed(s, "\x1b[B\x1b[B");
  EXPECT_EQ(s.line(), "draft");

  auto path = dir.path() / "cfg" / "history.txt";
  ASSERT_TRUE(history.save(path).ok());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EditorHistory loaded;
  ASSERT_TRUE(loaded.load(path).ok());
  EXPECT_EQ(loaded.entries(), history.entries());
}

}  // namespace
}  // namespace kavrin::repl

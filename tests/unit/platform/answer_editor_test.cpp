#include "platform/answer_editor.h"

#include <gtest/gtest.h>

#include <string>

using kavrin::platform::AnswerEditor;

namespace {

struct Typed {
  std::string answer;  // the line, or "error: <text>"
  std::string shown;   // everything echoed while typing
};

Typed type_keys(std::string_view keys, bool echo) {
  AnswerEditor editor("Key: ", echo);
  Typed t;
  while (auto key = kavrin::platform::decode_key(keys, true)) {
    keys.remove_prefix(key->used);
    auto step = editor.feed(key->key, t.shown);
    if (step == AnswerEditor::Step::More) continue;
    auto r = editor.outcome(step);
    t.answer = r.ok() ? *r : "error: " + r.error().message();
    return t;
  }
  t.answer = "unfinished";
  return t;
}

}  // namespace

TEST(AnswerEditor, KeysEditTheLine) {
  struct Case {
    const char* keys;
    bool echo;
    const char* answer;
    const char* shown;
  } cases[] = {
      {"abc\r", false, "abc", ""},
      {"abc\n", true, "abc", "abc"},
      {"ab\177c\r", true, "ac", "ab\b \bc"},
      {"\xc3\xa9x\x7f\x7f\r", false, "", ""},               // Backspace drops a whole character
      {"ab\x15xy\r", true, "xy", "ab\r\x1b[KKey: xy"},      // Ctrl+U starts over
      {"a\x1b[Ab\x1b[5~c\r", false, "abc", ""},             // arrow and paging keys are no text
      {"\x1bOPtoken\r", false, "token", ""},                // F1 (SS3) is no text
      {"\x1b[[Ax\x1b[15~y\x1b[1;2Pz\r", false, "xyz", ""},  // nor F1 of the console, F5, Shift+F1
      {"\x1bOA\xc2\x9bq\r", false, "q", ""},                // nor an SS3 arrow or a C1 control
      {"a\x01\tb\r", false, "a\tb", ""},                    // other control bytes are dropped
      {"\x04", false, "error: input closed", ""},
      {"a\004b\r", false, "ab", ""},  // Ctrl+D ends only an empty line
      {"secret\x03", true, "error: input cancelled", "secret"},
      {"abc", false, "unfinished", ""},
  };
  for (const auto& c : cases) {
    Typed t = type_keys(c.keys, c.echo);
    EXPECT_EQ(t.answer, c.answer) << c.keys;
    EXPECT_EQ(t.shown, c.shown) << c.keys;
  }
}

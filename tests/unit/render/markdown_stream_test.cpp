/*
 * Drives StreamingMarkdownRenderer through a Harness that owns a hand-moved clock, the fake
 * highlighter and a string sink. push hands one delta to the renderer and returns only what the
 * sink received since the last call. Each expectation therefore names exactly the bytes one delta,
 * poll or finish produced. The tests fix the throttle, which lines wait for their line feed, fence
 * framing and colouring, control stripping and error reporting. With random and fixed cuts, they
 * also check that output depends only on the text.
 */
#include "render/markdown_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "fake_engine.h"
#include "render/text_width.h"

namespace kavrin::render {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The grey that frames code blocks, and the reset that ends it.
const std::string kGreyOn = "\x1b[38;5;8m";
const std::string kReset = "\x1b[0m";

// The clock and engine callbacks capture this, so a Harness must not be copied or moved once
// built. Assigning a new engine in place is seen by the renderer.
struct Harness {
  explicit Harness(bool styled = true) {
    StreamingOptions o;
    o.styled = styled;
    o.clock = [this] { return now; };
    o.engine = [this] { return &engine; };
    renderer = std::make_unique<StreamingMarkdownRenderer>(sink, std::move(o));
  }
  std::string push(std::string_view s) {
    auto r = renderer->push(s);
    EXPECT_TRUE(r.ok());
    // take empties the sink, so each call returns only this delta's output.
    return sink.take();
  }
  std::string finish() {
    auto r = renderer->finish();
    EXPECT_TRUE(r.ok());
    return sink.take();
  }
  // Pushes and renders every delta at once (time moves 10 ms per push).
  std::string feed(std::string_view s) {
    now += milliseconds(10);
    return push(s);
  }
  Clock::time_point now{};
  test::FakeEngine engine = test::FakeEngine::standard();
  StringSink sink;
  std::unique_ptr<StreamingMarkdownRenderer> renderer;
};

TEST(StreamingMarkdown, ControlCharactersAreStripped) {
  Harness h;
  EXPECT_EQ(h.feed("a\x1b[2Jb\x07"
                   "c\x7f"
                   "d\u009b"
                   "e\tf\r\n"),
            "a[2Jbcde\tf\n");
}

// The clock starts at 0. The first delta is written at once, and one arriving at 2 ms is held. At
// 3 ms the pending bytes reach 32 and are written whatever the time. Text held at 4 ms goes out
// with the delta at 12 ms. poll, with no new delta, writes z at 21 ms but not at 13 ms.
TEST(StreamingMarkdown, Throttle) {
  Harness h;
  EXPECT_EQ(h.push("first "), "first ");
  h.now += milliseconds(2);
  EXPECT_EQ(h.push("0123456789"), "");
  EXPECT_EQ(h.sink.writes(), 1u);
  h.now += milliseconds(1);
  EXPECT_EQ(h.push("0123456789abcdefghijkl"), "01234567890123456789abcdefghijkl");  // 32 pending
  h.now += milliseconds(1);
  EXPECT_EQ(h.push("x"), "");
  h.now += milliseconds(8);
  EXPECT_EQ(h.push("y"), "xy");
  h.now += milliseconds(1);
  EXPECT_EQ(h.push("z"), "");
  EXPECT_EQ(h.renderer->poll().ok(), true);
  EXPECT_EQ(h.sink.take(), "");
  h.now += milliseconds(8);
  EXPECT_TRUE(h.renderer->poll().ok());
  EXPECT_EQ(h.sink.take(), "z");
}

// A heading line waits for its line feed, then comes out whole in heading style; emphasis markers
// inside it stay as typed.
TEST(StreamingMarkdown, HeldHeadingIsWrittenWhole) {
  Harness h;
  EXPECT_EQ(h.feed("## Tit"), "");
  EXPECT_EQ(h.feed("le\n"), "\x1b[1;97m## Title\n" + kReset);
  EXPECT_EQ(h.feed("## with **bold**\n"), "\x1b[1;97m## with **bold**\n" + kReset);
}

// Ordinary text is written as soon as it arrives, even part of a line.
TEST(StreamingMarkdown, IncompleteLines) {
  Harness h;
  EXPECT_EQ(h.feed("Hello wor"), "Hello wor");
  EXPECT_EQ(h.feed("ld\n"), "ld\n");
  // "##" may still become a heading: held, and styled once the line shows it is one.
  EXPECT_EQ(h.feed("##"), "");
  EXPECT_EQ(h.feed(" head\n"), "\x1b[1;97m## head\n" + kReset);
  EXPECT_EQ(h.feed("#"), "");
  EXPECT_EQ(h.feed("#x\n"), "##x\n");
  EXPECT_EQ(h.feed("####### seven\n#word\n"), "####### seven\n#word\n");
  // The rest of a started line is never taken for a fence or a heading.
  EXPECT_EQ(h.feed("Use "), "Use ");
  // After "Use " the backticks are inline text, so no code block opens.
  EXPECT_EQ(h.feed("``` fences\n"), "\x1b[36m``" + kReset + "` fences\n");
  EXPECT_FALSE(h.renderer->in_code_block());
}

// Paired markers are styled and single ones stay as typed; plain mode removes ** but keeps
// backticks.
TEST(StreamingMarkdown, InlineStyles) {
  Harness h;
  EXPECT_EQ(h.feed("a `code` and **bold** end\n"),
            "a \x1b[36m`code`" + kReset + " and \x1b[1mbold" + kReset + " end\n");
  EXPECT_EQ(h.feed("single ** stays\n"), "single ** stays\n");
  EXPECT_EQ(h.feed("single ` stays\n"), "single ` stays\n");
  Harness plain(false);
  EXPECT_EQ(plain.feed("a `code` and **bold** end\n"), "a `code` and bold end\n");
}

// The highlighted line carries the engine's own escape and no reset after it; grammar 0 is Python
// and theme 1 is base16-ocean.dark.
TEST(StreamingMarkdown, PythonFenceIsFramedAndColoured) {
  Harness h;
  EXPECT_EQ(h.feed("```python\n"), kGreyOn + "┌─ python\n" + kReset);
  EXPECT_EQ(h.feed("x = 1\n"), kGreyOn + "│ " + kReset + "\x1b[38;2;0;0;0mx = 1\n");
  EXPECT_EQ(h.feed("```\n"), kGreyOn + "└─\n" + kReset);
  EXPECT_EQ(h.engine.last_grammar, 0u);
  EXPECT_EQ(h.engine.last_theme, 1u);  // base16-ocean.dark
}

TEST(StreamingMarkdown, FenceLanguagesAndGreyBlocks) {
  Harness h;
  h.feed("~~~ts\n");
  EXPECT_EQ(h.engine.last_grammar, 1u);
  // A fence line with a language closes the block and opens no other.
  EXPECT_EQ(h.feed("```rust\n"), kGreyOn + "└─\n" + kReset);
  // The braces, dot and equals sign are dropped from the label. "pytitlex" matches no grammar, so
  // the line is grey and then reset.
  EXPECT_EQ(h.feed("```{.py title=x}\n"), kGreyOn + "┌─ pytitlex\n" + kReset);
  EXPECT_EQ(h.feed("x\n"), kGreyOn + "│ " + kReset + "\x1b[38;5;7mx\n" + kReset);
  EXPECT_EQ(h.feed("~~~\n"), kGreyOn + "└─\n" + kReset);

  // Without a TypeScript grammar, ts is grey.
  Harness no_ts;
  // The replacement has no TypeScript grammar, so ts falls back to grey; the Harness's engine
  // callback already returns the new engine.
  no_ts.engine = test::FakeEngine({{"Python", {"py"}}}, {{"base16-ocean.dark", std::nullopt}});
  no_ts.feed("```ts\n");
  EXPECT_EQ(no_ts.feed("let x\n"), kGreyOn + "│ " + kReset + "\x1b[38;5;7mlet x\n" + kReset);
}

// A partial code line writes nothing, not even the bar; the bar and the whole line come out
// together with its line feed.
TEST(StreamingMarkdown, IncompleteCodeLinesWait) {
  Harness h;
  h.feed("```py\n");
  EXPECT_EQ(h.feed("print("), "");
  EXPECT_EQ(h.feed("1)\n"), kGreyOn + "│ " + kReset + "\x1b[38;2;0;0;0mprint(1)\n");
}

// finish writes a pending code line with a line feed added and closes the frame; a second finish
// writes nothing.
TEST(StreamingMarkdown, FinishClosesBlockAndShowsTheLastLine) {
  Harness h;
  h.feed("```py\nx\nlast");
  EXPECT_EQ(h.finish(),
            kGreyOn + "│ " + kReset + "\x1b[38;2;0;0;0mlast\n" + kGreyOn + "└─\n" + kReset);
  EXPECT_EQ(h.finish(), "");
  EXPECT_FALSE(h.renderer->in_code_block());

  Harness closing;
  // A closing fence with no line feed is still recognised at finish.
  closing.feed("```py\nx\n```");
  EXPECT_EQ(closing.finish(), kGreyOn + "└─\n" + kReset);

  Harness text;
  // Text that could still become a code span or a heading is held. At finish it is written styled,
  // with no line feed added.
  EXPECT_EQ(text.feed("`x` see"), "");
  EXPECT_EQ(text.finish(), "\x1b[36m`x`" + kReset + " see");
  EXPECT_EQ(text.feed("## Head"), "");
  EXPECT_EQ(text.finish(), "\x1b[1;97m## Head" + kReset);
}

// Fed one byte at a time, multibyte characters are never split, and the C1 control U+0085 is
// removed.
TEST(StreamingMarkdown, SplitUtf8CharactersSurvive) {
  Harness h(false);
  std::string text = "中文 ✓ \u0085é\n";
  std::string out;
  for (char c : text) out += h.feed(std::string_view(&c, 1));
  out += h.finish();
  EXPECT_EQ(out, "中文 ✓ é\n");
}

// Whatever the delta sizes, plain output is the text itself: no line break is added.
TEST(StreamingMarkdown, PlainOutputKeepsTheTextsLines) {
  std::string text =
      "# Title\nSome `code` and **bold** words.\nA line with ``` inside\n## Tit\nle\n"
      "Ends without newline";
  // Odd steps advance the clock 1 ms and even ones 9 ms, so some deltas wait and some render. With
  // * and ` removed from both, the output must equal the input.
  for (size_t step : {1u, 2u, 3u, 7u, 64u}) {
    Harness h(false);
    std::string out;
    for (size_t i = 0; i < text.size(); i += step) {
      h.now += milliseconds(step % 2 ? 1 : 9);
      out += h.push(std::string_view(text).substr(i, step));
    }
    out += h.finish();
    auto strip = [](std::string s) {
      std::string r;
      for (char c : s)
        if (c != '*' && c != '`') r += c;
      return r;
    };
    EXPECT_EQ(strip(out), strip(text)) << step;
  }
}

// markdown_stream_push returns the sink's write error unchanged.
TEST(StreamingMarkdown, WriteFailureIsReported) {
  struct Failing : OutputSink {
    base::Result<void> write(std::string_view) override { return base::Error("disk full"); }
    base::Result<void> flush() override { return {}; }
  } sink;
  StreamingMarkdownRenderer r(sink, {});
  auto res = markdown_stream_push(r, "hello\n");
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message(), "disk full");
}

// The error carries the engine's message. The bar written before the failure stays, the failed
// line is lost and the block stays open. The rest of the delta comes out on the next push.
TEST(StreamingMarkdown, HighlighterFailureDropsTheLine) {
  Harness h;
  h.engine.fail_on = "bad";
  h.feed("```py\n");
  h.now += milliseconds(10);
  auto r = h.renderer->push("bad line\nok\n");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("boom"), std::string::npos);
  EXPECT_EQ(h.sink.take(), kGreyOn + "│ " + kReset);
  EXPECT_TRUE(h.renderer->in_code_block());
  h.now += milliseconds(10);
  EXPECT_EQ(h.push(""), kGreyOn + "│ " + kReset + "\x1b[38;2;0;0;0mok\n");
}

// parse_fence_line returns the trimmed info after three or more backticks or tildes, and an empty
// string for a bare fence. It returns nullopt for two backticks or text before the fence.
// is_heading_line needs one to six hashes, a space and some text.
TEST(FenceParsing, Lines) {
  struct Case {
    std::string line;
    std::optional<std::string> language;
  } cases[] = {
      {"```\n", ""},
      {"  ```python \n", "python"},
      {"~~~ rust\n", "rust"},
      {"`````js\n", "js"},
      {"``\n", std::nullopt},
      {"text ```\n", std::nullopt},
      {"```{.py title=x}\n", "{.py title=x}"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_fence_line(c.line), c.language) << c.line;
  EXPECT_TRUE(is_heading_line("# a"));
  EXPECT_TRUE(is_heading_line("  ###### a"));
  EXPECT_FALSE(is_heading_line("####### a"));
  EXPECT_FALSE(is_heading_line("#a"));
  EXPECT_FALSE(is_heading_line("##"));
  EXPECT_FALSE(is_heading_line("##\n"));
}

// Lookup ignores case, uses the first word of the info, and knows aliases such as c++, cxx, shell
// and zsh. golang finds nothing because this list has no Go grammar. ts resolves to TypeScript,
// not the later Linguist.
TEST(FenceParsing, GrammarLookup) {
  std::vector<GrammarInfo> g = {{"Python", {"py"}}, {"TypeScript", {"ts"}}, {"C++", {"cpp", "h"}},
                                {"Bash", {"sh"}},   {"JavaScript", {"js"}}, {"Linguist", {"ts"}}};
  struct Case {
    std::string language;
    std::optional<size_t> grammar;
  } cases[] = {
      {"", std::nullopt},
      {"Python", 0},
      {"python", 0},
      {"PY", 0},
      {"python title=x", 0},
      {"ts", 1},
      {"c++", 2},
      {"cxx", 2},
      {"shell", 3},
      {"zsh", 3},
      {"javascript", 4},
      {"pytitlex", std::nullopt},
      {"golang", std::nullopt},
      {"x-sh", 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(syntax_name_for_fence(g, c.language), c.grammar) << c.language;
  // Of two grammars claiming an extension, the one the set prefers.
  std::vector<GrammarInfo> shared = {{"SystemC", {"cpp"}, 0}, {"C++", {"cpp"}, 9}};
  // C++, with 9 in the third field, is chosen over SystemC with 0.
  EXPECT_EQ(syntax_name_for_fence(shared, "cpp"), 1u);
}

}  // namespace
}  // namespace kavrin::render

namespace kavrin::render {
namespace {

// Styled and with code blocks, a streamed answer shows exactly the line breaks it holds,
// whatever the size of its deltas.
TEST(StreamingMarkdown, LineBreaksMatchTheText) {
  // The fixed seed 7 makes the 20 rounds of 1-to-8-byte cuts and 1-to-8 ms steps repeatable.
  std::string text =
      "# Plan\nFirst `a` then **b**.\n```python\nx = 1\n\ny = 2\n```\n- item\n~~~\nraw\n~~~\n"
      "## Tit\nle\nlast line";
  // The expected count is the source's own line feeds, so no break may be added or lost.
  size_t expected = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    Harness h;
    std::string out;
    std::uniform_int_distribution<size_t> len(1, 8);
    for (size_t i = 0; i < text.size();) {
      size_t n = std::min(len(rng), text.size() - i);
      h.now += milliseconds(len(rng));
      out += h.push(std::string_view(text).substr(i, n));
      i += n;
    }
    out += h.finish();
    EXPECT_EQ(static_cast<size_t>(std::count(out.begin(), out.end(), '\n')), expected) << out;
  }
}

}  // namespace
}  // namespace kavrin::render

namespace kavrin::render {
namespace {

// A very long line inside a code block is held until its line feed, and comes out whole.
TEST(StreamingMarkdown, LongHeldLine) {
  // 20,000 chunks of 31 bytes build one 620,000-byte line that stays pending. The bar is written
  // only along with the whole line.
  Harness h(false);
  h.feed("```json\n");
  std::string chunk(31, 'x');
  std::string out;
  for (int i = 0; i < 20000; ++i) out += h.push(chunk);
  out += h.feed("\n```\n");
  EXPECT_TRUE(out == "│ " + std::string(31 * 20000, 'x') + "\n└─\n") << out.size();
}

}  // namespace
}  // namespace kavrin::render

namespace kavrin::render {
namespace {

// The bytes written depend on the text only, never on how it was cut into deltas or when the
// throttle let a pass run: one document whole, then in cuts of 1 to 16 bytes.
TEST(StreamingMarkdown, OutputDoesNotDependOnTheCuts) {
  // The text mixes headings, unmatched and nested markers, inline fences, a highlighted block,
  // wide characters and a tail with no line feed.
  const std::string text =
      "#\n## Title with **bold**\nSome `code`, **bold**, ***three*** and a*b*c.\n"
      "Open **never closed and ` alone\n   # indented heading\n####### seven\n"
      "A line with ``` inside and `x**y` then **a `b` c**\n```python\nx = 1 # **no**\n```\n"
      "中文 **粗体** 和 `代码` ✓\n~~~\nraw `x`\n~~~\n- item **b**\n**end** tail *";
  for (bool styled : {true, false}) {
    Harness whole(styled);
    std::string expected = whole.feed(text);
    expected += whole.finish();
    for (size_t cut = 1; cut <= 16; ++cut) {
      Harness h(styled);
      std::string out;
      for (size_t i = 0; i < text.size(); i += cut) {
        h.now += milliseconds(i % 3 == 0 ? 9 : 1);  // some pushes render, some wait
        out += h.push(std::string_view(text).substr(i, cut));
      }
      out += h.finish();
      EXPECT_EQ(out, expected) << "styled " << styled << ", cut " << cut;
      // Never more than one write per delta, and none for the deltas that wait.
      EXPECT_LE(h.sink.writes(), (text.size() + cut - 1) / cut + 1);
    }
  }
  // Plain mode, step by step: "#" and "# T **b" are held while the line may become a heading.
  // "o**ld\n" ends it, and as a heading its markers stay. "x **b" writes only "x ", "o**ld*"
  // writes "bold" and holds the lone "*", and the line feed releases it.
  Harness plain(false);
  EXPECT_EQ(plain.feed("#"), "");
  EXPECT_EQ(plain.feed("# T **b"), "");
  EXPECT_EQ(plain.feed("o**ld\n"), "## T **bo**ld\n");
  EXPECT_EQ(plain.feed("x **b"), "x ");
  EXPECT_EQ(plain.feed("o**ld*"), "bold");
  EXPECT_EQ(plain.feed("\n"), "*\n");
}

}  // namespace
}  // namespace kavrin::render

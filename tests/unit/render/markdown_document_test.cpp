/*
 * Renders whole Markdown documents through render_markdown_to_string at 20 columns with the fake
 * highlighter, and compares exact output, styled and plain. The Goldens table fixes the styled
 * escapes for each construct. Its loop also requires plain output to equal the styled output with
 * escapes stripped. Further tests cover control characters, the rule width, a missing engine and
 * theme choice. They also cover print_markdown's framing, closing and fallback, front matter
 * splitting, math spans and text that must pass through unchanged.
 */
#include "render/markdown_document.h"

#include <gtest/gtest.h>

#include "fake_engine.h"
#include "render/markdown_parse.h"
#include "render/text_width.h"
#include "support/test_util.h"

namespace kavrin::render {
namespace {

// The control-sequence introducer that begins every expected escape.
const std::string E = "\x1b[";

// Options default to styled output at 20 columns. The engine callback captures this, so a Doc must
// stay where it was built; a copy would still hand out the original's engine.
struct Doc {
  explicit Doc(bool styled = true) {
    options.styled = styled;
    options.columns = 20;
    options.engine = [this] { return &engine; };
  }
  // A failed render fails the check and yields an empty string, so the later comparisons still
  // run.
  std::string render(std::string_view text) {
    auto r = render_markdown_to_string(text, options);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : std::string();
  }
  test::FakeEngine engine = test::FakeEngine::standard();
  RenderOptions options;
};

using kavrin::test::rule;

// Notable cases: the fenced Python block shows the fake engine's grammar-0 colour after the bar.
// Code with no info, and an indented block, stay grey and are labelled code. Footnote text is
// gathered after the body and the unused definition is dropped. The rule spans all 20 columns.
TEST(DocumentMarkdown, Goldens) {
  struct Case {
    std::string name, markdown, expected;
  } cases[] = {
      {"headings", "# A\n## B\n### C\n#### D\n",
       E + "1m" + E + "38;5;11m# A" + E + "0m" + E + "0m\n\n" + E + "1m" + E + "38;5;14m## B" + E +
           "0m" + E + "0m\n\n" + E + "1m" + E + "38;5;15m### C" + E + "0m" + E + "0m\n\n" + E +
           "1m" + E + "38;5;15m#### D" + E + "0m" + E + "0m\n"},
      {"heading then paragraph", "# T\ntext\n",
       E + "1m" + E + "38;5;11m# T" + E + "0m" + E + "0m\n\ntext\n"},
      {"smart punctuation", "Text with -- and --- and ... and \"quotes\" and 'single'.\n",
       "Text with – and — and … and “quotes” and ‘single’.\n"},
      {"link", "see [docs](d.md) now\n",
       "see " + E + "38;5;12m" + E + "4m[docs](d.md)" + E + "0m" + E + "24m now\n"},
      {"image", "![logo](a.png)\n", "[img: a.png]logo\n"},
      {"table", "| A | B |\n|---|---|\n| 1 | 2 |\n", E + "1m | A | B" + E + "0m\n | 1 | 2\n\n"},
      {"task items", "- [x] done\n- [ ] open\n",
       "  • " + E + "38;5;10m[x] " + E + "0mdone\n  • " + E + "38;5;8m[ ] " + E + "0mopen\n\n"},
      {"rule", "a\n\n***\n", "a\n" + E + "38;5;8m" + rule(20) + "\n" + E + "0m"},
      {"math and html",
       "x $a+b$ y $$c \\$ d$$ z <span>w</span> $5 and $10\n\n<div>\nblock\n</div>\n",
       "x " + E + "38;5;8m$a+b$" + E + "0m y " + E + "38;5;8m$$c \\$ d$$" + E + "0m z " + E +
           "38;5;8m<span>" + E + "0mw" + E + "38;5;8m</span>" + E + "0m $5 and $10\n\n" + E +
           "38;5;8m<div>\nblock\n</div>\n" + E + "0m"},
      {"bold with italic inside", "**b *i* c**\n",
       E + "1mb " + E + "3mi" + E + "23m" + E + "1m c" + E + "0m\n"},
      {"italic with bold inside", "*i **b** j*\n",
       E + "3mi " + E + "1mb" + E + "22m" + E + "3m j" + E + "0m\n"},
      {"strikethrough", "~~gone~~\n", E + "9mgone" + E + "29m\n"},
      {"inline code", "a `c` b\n", "a " + E + "38;5;3m`c`" + E + "0m b\n"},
      {"code without info", "```\nplain\n```\n",
       E + "38;5;8m┌─ code\n" + E + "38;5;8m│ " + E + "38;5;7mplain\n" + E + "0m" + E +
           "38;5;8m└─\n" + E + "0m"},
      {"code with grammar", "```python title=x\ndef f():\n    pass\n```\n",
       E + "38;5;8m┌─ python title=x\n" + E + "38;5;8m│ " + E + "0m" + E + "38;2;0;0;0mdef f():\n" +
           E + "38;5;8m│ " + E + "0m" + E + "38;2;0;0;0m    pass\n" + E + "38;5;8m└─\n" + E + "0m"},
      {"indented code", "para\n\n    code\n",
       "para\n\n" + E + "38;5;8m┌─ code\n" + E + "38;5;8m│ " + E + "38;5;7mcode\n" + E + "0m" + E +
           "38;5;8m└─\n" + E + "0m"},
      {"block quote", "> quoted\n",
       E + "38;5;8m" + E + "38;5;8m▌ " + E + "0m" + E + "38;5;8m" + E + "38;5;8mquoted\n" + E +
           "0m\n"},
      {"alert marker", "> [!NOTE]\n> careful\n",
       E + "38;5;8m" + E + "38;5;8m▌ " + E + "0m" + E + "38;5;8m" + E + "38;5;8mcareful\n" + E +
           "0m\n"},
      {"heading attributes", "## Title {#id .cls}\n",
       E + "1m" + E + "38;5;14m## Title" + E + "0m" + E + "0m\n"},
      {"front matter", "---\ntitle: x\n---\nbody\n", "title: x\nbody\n"},
      {"toml front matter", "+++\na = 1\n+++\nbody\n", "a = 1\nbody\n"},
      {"footnotes gathered at the end", "a[^1] b\n\n[^1]: note\n\nlast\n[^2]: unused\n",
       "a b\n\nlast\n\nnote\n"},
      {"definition list as paragraph", "Term\n: meaning\n", "Term : meaning\n"},
      {"tight list", "- a\n- b\n\nafter\n", "  • a\n  • b\n\n\nafter\n"},
      {"loose list", "- a\n\n- b\n", "  • a\n  • b\n\n"},
      {"hard break", "a  \nb\n", "a\nb\n"},
      {"empty task item", "- [ ] \n- [x] b\n",
       "  • " + E + "38;5;8m[ ] " + E + "0m\n  • " + E + "38;5;10m[x] " + E + "0mb\n\n"},
      {"code in an item", "- ```\n  x\n  ```\n- y\n",
       "  • " + E + "38;5;8m┌─ code\n" + E + "38;5;8m    │ " + E + "38;5;7mx\n" + E + "0m" + E +
           "38;5;8m    └─\n" + E + "0m  • y\n\n"},
      {"nested quotes", "> > deep\n",
       E + "38;5;8m" + E + "38;5;8m" + E + "38;5;8m▌ ▌ " + E + "0m" + E + "38;5;8m" + E +
           "38;5;8m" + E + "38;5;8mdeep\n" + E + "0m" + E + "38;5;8m" + E + "38;5;8m▌" + E + "0m" +
           E + "38;5;8m" + E + "0m" + E + "38;5;8m\n" + E + "0m\n"},
      {"ordered from its start", "3. a\n4. b\n\n1) x\n", "  3. a\n  4. b\n\n\n  1) x\n\n"},
      {"nested list", "- a\n  - b\n  - c\n- d\n", "  • a\n      • b\n      • c\n  • d\n\n"},
      {"quote bar on every paragraph", "> one\n>\n> two\n",
       E + "38;5;8m" + E + "38;5;8m▌ " + E + "0m" + E + "38;5;8m" + E + "38;5;8mone\n" + E +
           "38;5;8m▌" + E + "0m" + E + "38;5;8m\n" + E + "38;5;8m▌ " + E + "0m" + E +
           "38;5;8mtwo\n" + E + "0m\n"},
      {"styles come back after a span", "# A **b** `c` d\n",
       E + "1m" + E + "38;5;11m# A " + E + "1mb" + E + "0m" + E + "1m" + E + "38;5;11m " + E +
           "38;5;3m`c`" + E + "0m" + E + "1m" + E + "38;5;11m d" + E + "0m" + E + "0m\n"},
      {"link inside bold", "**a [l](u) b**\n",
       E + "1ma " + E + "38;5;12m" + E + "4m[l](u)" + E + "0m" + E + "1m" + E + "24m b" + E +
           "0m\n"},
  };
  // A fresh Doc for each case and mode keeps engine state from leaking between cases. The plain
  // render must equal the styled expectation with its escapes stripped.
  for (const auto& c : cases) {
    Doc d;
    EXPECT_EQ(d.render(c.markdown), c.expected) << c.name;
    Doc plain(false);
    EXPECT_EQ(plain.render(c.markdown), strip_ansi_escapes(c.expected)) << c.name;
  }
}

// Plain mode drops emphasis markers but keeps backticks, link syntax, task marks and the code
// frame.
TEST(DocumentMarkdown, PlainOutputHasNoEscapes) {
  Doc plain(false);
  std::string text =
      "# H\n\n**b** *i* `c` [l](u) ~~s~~\n\n- [x] t\n\n| A |\n|---|\n| 1 |\n\n---\n\n"
      "```python\nx = 1\n```\n";
  std::string out = plain.render(text);
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out, "# H\n\nb i `c` [l](u) s\n\n  • [x] t\n\n\n | A\n | 1\n\n" + rule(20) +
                     "\n\n┌─ python\n│ x = 1\n└─\n");
  // last_grammar still at 99 shows the engine was never asked for a highlighter.
  EXPECT_EQ(plain.engine.last_grammar, 99u);  // no highlighting without styles
}

// Raw ESC, BEL and DEL, and the same controls written as numeric character references, vanish
// everywhere. That covers text, code spans, image and link targets, fence info and code lines. The
// printable rest of each sequence stays.
TEST(DocumentMarkdown, ControlCharactersAreRemovedEverywhere) {
  Doc d(false);
  EXPECT_EQ(d.render("a&#27;[2J b\x1b[31m `c\x1b` &#x9b;x ![i](e&#27;f.png) [l](u&#7;v)\r\n"),
            "a[2J b[31m `c` x [img: ef.png]i [l](uv)\n");
  EXPECT_EQ(d.render("```py\x1b\x07\nx\x7f\n```\n"), "┌─ py\n│ x\n└─\n");
}

TEST(DocumentMarkdown, RuleUsesTheGivenWidth) {
  Doc d(false);
  d.options.columns = 100;
  EXPECT_EQ(d.render("---\n"), rule(100) + "\n");
}

// An engine callback that returns null gives the same grey frame as a fence with no matching
// grammar.
TEST(DocumentMarkdown, MissingEngineGivesGreyCode) {
  Doc d;
  d.options.engine = [] { return static_cast<HighlightEngine*>(nullptr); };
  EXPECT_EQ(d.render("```python\nx\n```\n"), E + "38;5;8m┌─ python\n" + E + "38;5;8m│ " + E +
                                                 "38;5;7mx\n" + E + "0m" + E + "38;5;8m└─\n" + E +
                                                 "0m");
}

// Between Light and Dark, document_theme picks Dark, index 1. Once base16-ocean.dark is present it
// wins, index 2. A theme with no background loses to Light, and an empty list yields nullopt.
// streaming_theme on the first pair picks index 0 instead.
TEST(DocumentMarkdown, DocumentThemeChoice) {
  std::vector<ThemeInfo> themes = {{"Light", Rgb{250, 250, 250}}, {"Dark", Rgb{40, 40, 40}}};
  EXPECT_EQ(document_theme(themes), 1u);
  themes.push_back({"base16-ocean.dark", Rgb{43, 48, 59}});
  EXPECT_EQ(document_theme(themes), 2u);
  EXPECT_EQ(document_theme({{"Light", Rgb{250, 250, 250}}, {"None", std::nullopt}}), 0u);
  EXPECT_EQ(document_theme({}), std::nullopt);
  EXPECT_EQ(streaming_theme({{"Light", Rgb{250, 250, 250}}, {"Dark", Rgb{40, 40, 40}}}), 0u);
}

// Empty text makes no write at all, not even an empty one. Otherwise the rendered document gets a
// blank line before and after it.
TEST(PrintMarkdown, FramesTheDocument) {
  StringSink out, err;
  RenderOptions o;
  print_markdown("", out, err, o);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(out.writes(), 0u);
  print_markdown("# T\n", out, err, o);
  EXPECT_EQ(out.text(), "\n# T\n\n");
  EXPECT_EQ(err.text(), "");
}

// The streaming renderer's open code block is ended, bar and closing frame, before the document is
// written, and the renderer leaves code mode. The frame's label is empty because the fence had no
// info.
TEST(PrintMarkdown, ClosesTheStreamingRenderer) {
  StringSink out, err;
  StreamingMarkdownRenderer streaming(out, {});
  ASSERT_TRUE(streaming.push("```\ncode\n").ok());
  print_markdown("done", out, err, {}, &streaming);
  EXPECT_EQ(out.text(), "┌─ \n│ code\n└─\n\ndone\n\n");
  EXPECT_FALSE(streaming.in_code_block());
}

// When a code line fails to highlight, the error goes to err in parentheses. With escapes
// stripped, out holds what was rendered before the failing line and then the source text verbatim.
TEST(PrintMarkdown, FailedRenderFallsBackToTheText) {
  StringSink out, err;
  test::FakeEngine engine = test::FakeEngine::standard();
  engine.fail_on = "bad";
  RenderOptions o;
  o.styled = true;
  o.engine = [&] { return &engine; };
  print_markdown("intro\n\n```py\nbad\n```\n", out, err, o);
  EXPECT_EQ(err.text(), "(render: failed to highlight a code line: boom)\n");
  EXPECT_EQ(strip_ansi_escapes(out.text()), "\nintro\n\n┌─ py\n│ intro\n\n```py\nbad\n```\n\n\n");
}

// Front matter must open on the first line, close with --- or ..., and not begin with a blank
// line. content is the lines between the markers, and rest is everything after the closing line.
TEST(MarkdownParse, FrontMatterNeedsClosingAndContent) {
  EXPECT_FALSE(split_front_matter("---\n\ntext\n---\n"));
  EXPECT_FALSE(split_front_matter("---\ntitle: x\n"));
  EXPECT_FALSE(split_front_matter("text\n---\na\n---\n"));
  auto fm = split_front_matter("---\na: 1\n...\nrest");
  ASSERT_TRUE(fm);
  EXPECT_EQ(fm->content, "a: 1\n");
  EXPECT_EQ(fm->rest, "rest");
}

}  // namespace
}  // namespace kavrin::render

namespace kavrin::render {
namespace {

// In plain mode math spans keep their dollars. A backslash before a dollar outside a span is
// dropped; one inside a span is kept.
TEST(DocumentMarkdown, MathSpans) {
  Doc d(false);
  struct Case {
    std::string in, out;
  } cases[] = {
      {"`$x$` $y$\n", "`$x$` $y$\n"},
      {"a $ b $ c\n", "a $ b $ c\n"},
      {"cost $5 and $10\n", "cost $5 and $10\n"},
      {"\\$x$ y\n", "$x$ y\n"},
      {"$a\\$b$!\n", "$a\\$b$!\n"},
      {"$$\nx^2\n$$\n", "$$\nx^2\n$$\n"},
      {"$$$$\n", "$$$$\n"},
      // In a table cell too (cmark would otherwise drop the span's node there).
      {"| A | $x$ |\n|---|---|\n| $y$ b | c |\n", " | A | $x$\n | $y$ b | c\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(d.render(c.in), c.out) << c.in;
}

// Many dollar signs that never close must not make the parse quadratic.
TEST(DocumentMarkdown, UnclosedDollarsStayText) {
  // The input is "$$" followed by 40,000 copies of " $a", about 120,000 bytes, and it must render
  // unchanged.
  Doc d(false);
  std::string text = "$$";
  for (int i = 0; i < 40000; ++i) text += " $a";
  text += "\n";
  std::string out = d.render(text);
  EXPECT_TRUE(out == text) << out.substr(0, 200);
}

}  // namespace
}  // namespace kavrin::render

namespace kavrin::render {
namespace {

// Shell lines, generic types and HTML come out with every character.
TEST(DocumentMarkdown, EveryCharacterIsKept) {
  // Each text must render in plain mode exactly as given: dollar variables, $(...), generics and
  // HTML tags all keep every byte.
  Doc d(false);
  for (const char* text : {
           "export PATH=$HOME/bin:$PATH\n",
           "${A}${B}x and $(pwd)\n",
           "Cost: $a+b$ dollars\n",
           "Vec<String>, Option<T>, List<Integer>\n",
           "<details><summary>More</summary>\n\nbody\n\n</details>\n",
       }) {
    EXPECT_EQ(d.render(text), text);
  }
}

}  // namespace
}  // namespace kavrin::render

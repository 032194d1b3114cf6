// The real `highlight` module, loaded from beside the test program.
#include <gtest/gtest.h>

#include "platform/module_loader.h"
#include "render/code_highlight.h"
#include "render/markdown_document.h"
#include "render/markdown_stream.h"

namespace kavrin::render {
namespace {

// Returns the engine that shared_highlight_engine provides; a null engine is recorded as a
// failure.
HighlightEngine& engine() {
  HighlightEngine* e = shared_highlight_engine();
  if (!e) ADD_FAILURE() << "module did not load";
  return *e;
}

TEST(HighlightModule, GrammarsAndOurTheme) {
  HighlightEngine& e = engine();
  EXPECT_GT(e.grammars().size(), 200u);
  // The fence infos cover extensions, grammar names, aliases and an info with attributes after the
  // language; each must resolve to the grammar named beside it.
  struct Case {
    const char* language;
    const char* grammar;
  } cases[] = {{"ts", "TypeScript"}, {"cpp", "C++"},   {"py", "Python"},
               {"sh", "Bash"},       {"rs", "Rust"},   {"python title=x", "Python"},
               {"c++", "C++"},       {"golang", "Go"}, {"patch", "Diff"}};
  for (const auto& c : cases) {
    auto g = syntax_name_for_fence(e.grammars(), c.language);
    ASSERT_TRUE(g) << c.language;
    EXPECT_EQ(e.grammars()[*g].name, c.grammar) << c.language;
  }
  // streaming_theme must pick base16-ocean.dark, and its background is read back from the module's
  // theme data.
  auto theme = streaming_theme(e.themes());
  ASSERT_TRUE(theme);
  EXPECT_EQ(e.themes()[*theme].name, "base16-ocean.dark");
  EXPECT_EQ(e.themes()[*theme].background, (Rgb{0x2b, 0x30, 0x3b}));
  EXPECT_TRUE(
      std::is_sorted(e.themes().begin(), e.themes().end(),
                     [](const ThemeInfo& a, const ThemeInfo& b) { return a.name < b.name; }));
  EXPECT_TRUE(platform::module_loaded("highlight"));
}

// One highlighter keeps its parse state between highlight_line calls. The third line has no
// opening quotes of its own, yet it is still coloured as part of the triple-quoted string.
TEST(HighlightModule, StateRunsAcrossLines) {
  HighlightEngine& e = engine();
  auto py = syntax_name_for_fence(e.grammars(), "python");
  ASSERT_TRUE(py);
  auto hl = e.line_highlighter(*py, *streaming_theme(e.themes()));
  std::string out, error;
  ASSERT_TRUE(hl->highlight_line("def f():  # note\n", out, error));
  ASSERT_TRUE(hl->highlight_line("    s = \"\"\"doc\n", out, error));
  ASSERT_TRUE(hl->highlight_line("still doc\"\"\"\n", out, error));
  // Keyword in purple, comment in grey-blue, and the docstring's second line green as a string.
  EXPECT_NE(out.find("\x1b[38;2;180;142;173mdef"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[38;2;101;115;126m# note"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[38;2;163;190;140mstill doc\"\"\""), std::string::npos) << out;
  // The module's output sets only foreground colours; it holds no reset and no background escape.
  EXPECT_EQ(out.find("\x1b[0m"), std::string::npos);
  EXPECT_EQ(out.find("48;"), std::string::npos);  // no background colour
  // Dropping each escape, from its ESC to the next 'm', must give back the three input lines byte
  // for byte.
  std::string plain;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\x1b') {
      i = out.find('m', i);
      continue;
    }
    plain += out[i];
  }
  EXPECT_EQ(plain, "def f():  # note\n    s = \"\"\"doc\nstill doc\"\"\"\n");
}

TEST(HighlightModule, NonAsciiCodeKeepsItsBytes) {
  HighlightEngine& e = engine();
  // Theme 0 is used directly; only the text bytes matter here.
  auto hl = e.line_highlighter(*syntax_name_for_fence(e.grammars(), "js"), 0);
  std::string out, error;
  ASSERT_TRUE(hl->highlight_line("let s = \"中文 😀\"; // é\n", out, error));
  EXPECT_NE(out.find("\"中文 😀\""), std::string::npos) << out;
  EXPECT_NE(out.find("// é\n"), std::string::npos) << out;
}

// Neither renderer is given an engine. A 24-bit colour escape in both outputs shows each took its
// engine from the module by default.
TEST(HighlightModule, RenderersUseTheModule) {
  StringSink sink;
  StreamingOptions so;
  so.styled = true;
  StreamingMarkdownRenderer streaming(sink, so);
  ASSERT_TRUE(streaming.push("```python\nimport os\n```\n").ok());
  EXPECT_NE(sink.text().find("\x1b[38;2;"), std::string::npos);
  RenderOptions ro;
  ro.styled = true;
  auto doc = render_markdown_to_string("```rust\nfn main() {}\n```\n", ro);
  ASSERT_TRUE(doc.ok());
  EXPECT_NE(doc->find("\x1b[38;2;"), std::string::npos);
}

}  // namespace
}  // namespace kavrin::render

// A highlighter engine with fixed grammars and themes, for exact expected output.
#pragma once

#include <string>
#include <vector>

#include "render/highlight_api.h"

namespace kavrin::render::test {

// Colours every line with one escape naming the grammar's index: "\x1b[38;2;{index};0;0m".
class FakeEngine : public HighlightEngine {
 public:
  FakeEngine(std::vector<GrammarInfo> grammars, std::vector<ThemeInfo> themes)
      : grammars_(std::move(grammars)), themes_(std::move(themes)) {}

  // Grammar indices are Python 0, TypeScript 1 and Rust 2; theme indices are Breeze Dark 0 and
  // base16-ocean.dark 1. An expected 38;2;0;0;0 colour therefore means Python was chosen.
  static FakeEngine standard() {
    return FakeEngine({{"Python", {"py", "pyw"}}, {"TypeScript", {"ts"}}, {"Rust", {"rs"}}},
                      {{"Breeze Dark", Rgb{35, 38, 41}}, {"base16-ocean.dark", Rgb{43, 48, 59}}});
  }

  const std::vector<GrammarInfo>& grammars() const override { return grammars_; }
  const std::vector<ThemeInfo>& themes() const override { return themes_; }
  // Records the requested indices for tests to inspect. Each highlighter copies fail_on when it is
  // made, so setting fail_on afterwards does not reach it.
  std::unique_ptr<CodeLineHighlighter> line_highlighter(size_t grammar, size_t theme) override {
    last_grammar = grammar;
    last_theme = theme;
    return std::make_unique<Line>(grammar, fail_on);
  }

  // 99 remains while line_highlighter has never been called, which tests use to show no
  // highlighting took place.
  size_t last_grammar = 99;
  size_t last_theme = 99;
  std::string fail_on;  // a line containing this fails to highlight

 private:
  class Line : public CodeLineHighlighter {
   public:
    Line(size_t g, std::string fail) : g_(g), fail_(std::move(fail)) {}
    // On failure out is left unchanged. Otherwise the line follows the escape as given, with no
    // reset and no line feed added.
    bool highlight_line(std::string_view line, std::string& out, std::string& error) override {
      if (!fail_.empty() && line.find(fail_) != std::string_view::npos) {
        error = "boom";
        return false;
      }
      out += "\x1b[38;2;" + std::to_string(g_) + ";0;0m";
      out += line;
      return true;
    }

   private:
    size_t g_;
    std::string fail_;
  };

  std::vector<GrammarInfo> grammars_;
  std::vector<ThemeInfo> themes_;
};

}  // namespace kavrin::render::test

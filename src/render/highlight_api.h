// The interface between the renderers and the `highlight` module, which holds the syntax
// highlighter (and with it Qt) so that only runs that show a code block pay for loading it.
// Only standard-library types cross the boundary; module and program are built together.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::render {

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

struct GrammarInfo {
  std::string name;
  // File extensions without "*." ("py", "pyw"), from the grammar's file patterns.
  std::vector<std::string> extensions;
  // Decides between grammars that claim the same extension (C++ over SystemC for "cpp").
  int priority = 0;
};

struct ThemeInfo {
  std::string name;
  std::optional<Rgb> background;
};

// Highlights the lines of one code block in turn; the parse state runs on from line to line.
class CodeLineHighlighter {
 public:
  virtual ~CodeLineHighlighter() = default;
  // Appends `line` (its line feed, if any, kept at the end) to `out` as pieces, each
  // introduced by a 24-bit foreground escape; no background and no reset. On failure returns
  // false with a message in `error`.
  virtual bool highlight_line(std::string_view line, std::string& out, std::string& error) = 0;
};

// The grammar and theme sets, loaded once; safe to use from several threads.
class HighlightEngine {
 public:
  virtual ~HighlightEngine() = default;
  // In the set's own order.
  virtual const std::vector<GrammarInfo>& grammars() const = 0;
  // In name order.
  virtual const std::vector<ThemeInfo>& themes() const = 0;
  // Indexes into grammars() and themes(); nullptr when out of range.
  virtual std::unique_ptr<CodeLineHighlighter> line_highlighter(size_t grammar, size_t theme) = 0;
};

inline constexpr int kHighlightInterfaceVersion = 3;

// What `kavrin_module_highlight()` returns.
class HighlightModule {
 public:
  // Loads the grammar and theme sets, ours (built into the module) among them.
  virtual std::unique_ptr<HighlightEngine> open(std::string& error) = 0;

 protected:
  ~HighlightModule() = default;
};

}  // namespace kavrin::render

/*
 * Gets a highlighting engine from the separately loaded `highlight` module, then picks from its
 * lists the grammar for a fence's language tag and the theme each renderer uses. The shared engine
 * is opened once per process under std::call_once and never freed; renderers reach it through
 * engine_from unless a source is given. The pickers return indexes into the vectors they receive
 * and never touch an engine.
 */
#include "render/code_highlight.h"

#include <mutex>
#include <utility>

#include "base/log.h"
#include "base/utf8.h"
#include "platform/module_loader.h"

namespace kavrin::render {

namespace {

// A grammar name with the lowercase fence tags that mean it; the table is consulted only after
// every direct match fails.
struct Alias {
  std::string_view grammar;
  std::initializer_list<std::string_view> languages;
};

// Matched against the whole tag lowered, so "Python3" gives Python; an alias whose grammar is
// absent from the set yields nothing.
const Alias kAliases[] = {
    {"JavaScript", {"js", "javascript"}},
    {"TypeScript", {"ts", "typescript"}},
    {"Python", {"py", "python", "python3"}},
    {"Rust", {"rs", "rust"}},
    {"Bash", {"sh", "zsh", "bash", "shell"}},
    {"PowerShell", {"ps1", "pwsh", "powershell"}},
    {"TOML", {"toml"}},
    {"JSON", {"json"}},
    {"YAML", {"yml", "yaml"}},
    {"Markdown", {"md", "markdown"}},
    {"HTML", {"html"}},
    {"CSS", {"css"}},
    {"SCSS", {"scss", "sass"}},
    {"SQL", {"sql"}},
    {"Go", {"go", "golang"}},
    {"Java", {"java"}},
    {"Kotlin", {"kt", "kotlin"}},
    {"Swift", {"swift"}},
    {"C", {"c"}},
    {"C++", {"cpp", "c++", "cxx"}},
    {"C#", {"cs", "c#", "csharp"}},
    {"Ruby", {"rb", "ruby"}},
    {"PHP", {"php"}},
    {"Lua", {"lua"}},
    {"R", {"r"}},
    {"Scala", {"scala"}},
    {"Dart", {"dart"}},
    {"Makefile", {"make", "makefile"}},
    {"Dockerfile", {"docker", "dockerfile"}},
    {"VimL", {"vim", "viml"}},
    {"XML", {"xml"}},
    {"INI", {"ini", "cfg", "conf"}},
    {"Diff", {"diff", "patch"}},
    {"LaTeX", {"tex", "latex"}},
};

// Exact, case-sensitive match, and the first grammar with that name wins.
std::optional<size_t> find_name(const std::vector<GrammarInfo>& grammars, std::string_view name) {
  for (size_t i = 0; i < grammars.size(); ++i)
    if (grammars[i].name == name) return i;
  return std::nullopt;
}

}  // namespace

std::unique_ptr<HighlightEngine> open_highlight_engine() {
#ifdef KAVRIN_NO_HIGHLIGHT_MODULE
  return nullptr;
#else
  auto iface =
      platform::load_module_interface<HighlightModule>("highlight", kHighlightInterfaceVersion);
  // A missing module or a different interface version is logged, and highlighting is off.
  if (!iface.ok()) {
    KLOG_WARN("kavrin::render", "code highlighting unavailable",
              {"error", iface.error().full_text()});
    return nullptr;
  }
  std::string error;
  std::unique_ptr<HighlightEngine> engine = (*iface)->open(error);
  if (!engine) KLOG_WARN("kavrin::render", "code highlighting unavailable", {"error", error});
  return engine;
#endif
}

HighlightEngine* shared_highlight_engine() {
  // call_once makes concurrent first calls open only one engine; a failed open is never retried,
  // so nullptr stays for the process.
  static std::once_flag once;
  static HighlightEngine* engine = nullptr;
  // Lives as long as the process, like the module.
  std::call_once(once, [] { engine = open_highlight_engine().release(); });
  return engine;
}

HighlightEngine* engine_from(const HighlightEngineSource& source) {
  // An empty std::function falls back to the shared engine.
  return source ? source() : shared_highlight_engine();
}

std::optional<size_t> syntax_name_for_fence(const std::vector<GrammarInfo>& grammars,
                                            std::string_view language) {
  // The tries run in order: exact name, name ignoring case, each piece of the tag as an extension
  // and then as a name, and finally the alias table.
  if (language.empty()) return std::nullopt;
  if (auto i = find_name(grammars, language)) return i;
  std::string lower = base::to_lower(language);
  for (size_t i = 0; i < grammars.size(); ++i)
    if (base::to_lower(grammars[i].name) == lower) return i;

  // Pieces are split at ",", "-", "_" or space; "python-repl" gives "python" then "repl", and
  // "python" matches a grammar named Python when no grammar claims that extension.
  size_t start = 0;
  // "<=" lets a piece after a trailing separator be reached; setting start to end + 1 past the
  // last piece ends the loop.
  while (start <= language.size()) {
    size_t end = language.find_first_of(",-_ ", start);
    if (end == std::string_view::npos) end = language.size();
    std::string_view piece = base::trim(language.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    // Of the grammars that claim the extension, the one the set itself prefers for such files.
    std::optional<size_t> by_ext;
    // Only a grammar's first matching extension counts, and a later grammar replaces the choice
    // only with strictly higher priority, so ties go to the earlier grammar.
    for (size_t i = 0; i < grammars.size(); ++i)
      for (const std::string& ext : grammars[i].extensions)
        if (base::ascii_iequals(ext, piece) &&
            (!by_ext || grammars[i].priority > grammars[*by_ext].priority)) {
          by_ext = i;
          break;
        }
    // For each piece, extensions come before names, and the first piece that matches anything
    // decides.
    if (by_ext) return by_ext;
    for (size_t i = 0; i < grammars.size(); ++i)
      if (base::ascii_iequals(grammars[i].name, piece)) return i;
  }

  // Aliases are compared with the whole lowered tag, not with its pieces.
  for (const Alias& alias : kAliases)
    for (std::string_view l : alias.languages)
      if (l == lower) return find_name(grammars, alias.grammar);
  return std::nullopt;
}

std::optional<size_t> streaming_theme(const std::vector<ThemeInfo>& themes) {
  for (size_t i = 0; i < themes.size(); ++i)
    if (themes[i].name == kPreferredTheme) return i;
  // An empty list gives nothing; otherwise the first, and themes() keeps them in name order.
  if (themes.empty()) return std::nullopt;
  return 0;
}

std::optional<size_t> document_theme(const std::vector<ThemeInfo>& themes) {
  for (size_t i = 0; i < themes.size(); ++i)
    if (themes[i].name == kPreferredTheme) return i;
  for (size_t i = 0; i < themes.size(); ++i) {
    const auto& bg = themes[i].background;
    // A theme without a background colour is never chosen as dark.
    if (bg && bg->r < 80 && bg->g < 80 && bg->b < 80) return i;
  }
  if (themes.empty()) return std::nullopt;
  return 0;
}

}  // namespace kavrin::render

// Code highlighting for both renderers: the process-wide engine from the `highlight` module,
// the grammar for a fence's language and the theme of a block.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "render/highlight_api.h"

namespace kavrin::render {

// The engine, loaded with the module on first call and kept for the life of the process;
// nullptr when the module or its sets cannot be loaded (code is then shown in plain grey).
HighlightEngine* shared_highlight_engine();
// A new engine from the module, which shared_highlight_engine() keeps the first of: nullptr
// with a warning when the module or its sets cannot be loaded, and without one in a build that
// has no module (Windows), where plain code is what it is meant to show.
std::unique_ptr<HighlightEngine> open_highlight_engine();

// Where a renderer gets its engine; empty means shared_highlight_engine(). Tests give their own.
using HighlightEngineSource = std::function<HighlightEngine*()>;
HighlightEngine* engine_from(const HighlightEngineSource& source);

// The grammar (index into `grammars`) for a fence language, or nothing.
std::optional<size_t> syntax_name_for_fence(const std::vector<GrammarInfo>& grammars,
                                            std::string_view language);

inline constexpr std::string_view kPreferredTheme = "base16-ocean.dark";

// Theme of the streaming renderer: the preferred one, else the first by name.
std::optional<size_t> streaming_theme(const std::vector<ThemeInfo>& themes);
// Theme of the document renderer: the preferred one, else the first dark one (red, green and
// blue of its background each below 80), else the first by name.
std::optional<size_t> document_theme(const std::vector<ThemeInfo>& themes);

}  // namespace kavrin::render

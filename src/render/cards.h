// Frame lines and lists for the chat: the header line with a context gauge, the closing edge
// of a card, and a plan as a checklist. Builders return text and write nothing; widths are
// terminal columns. `styled` false leaves out every escape sequence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "events/plan.h"

namespace kavrin::render {

// "╭─ ✳ {model} · {mode} · {percent}%──…── {right} ─╮", exactly max(min_width, needed)
// columns; the right text is shown only when at least one "─" of fill remains beside it.
std::string usage_bar(std::string_view model, std::string_view mode, uint64_t percent,
                      std::optional<std::string_view> right, uint16_t min_width, bool styled);

// "╰──…── {text} ─╯" at least 12 columns wide; a text too long for the card is cut with "…".
// Colour sequences in the text are kept when styled; other controls are always removed.
std::string render_card(std::optional<std::string_view> text, uint16_t width, bool styled);

// "## {title}\n\n" when titled, then "{mark} {n}. {description}\n" per step.
std::string render_plan_checklist(const events::Plan& plan);

}  // namespace kavrin::render

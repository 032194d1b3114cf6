/*
 * Builds the chat's frame lines as strings: the top bar with model, mode and a coloured usage
 * percentage, the bottom edge of a card around a status text, and a plan as a checklist. Widths
 * come from display_width and are counted in columns. Outside text passes through
 * strip_terminal_controls or clean_card_text before it is placed, and only clean_card_text lets
 * colour sequences through.
 */
#include "render/cards.h"

#include <algorithm>

#include "base/terminal_text.h"
#include "base/utf8.h"
#include "render/term_style.h"
#include "render/text_width.h"

namespace kavrin::render {

namespace {

// n copies of s; the "─" fill is three bytes per column in UTF-8.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// Keeps colour sequences (ESC [ digits ; : m) when styled and drops every other escape
// sequence and control character, so a status text may colour itself but not move the cursor.
std::string clean_card_text(std::string_view s, bool styled) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    // Text between escapes loses its control characters; the escape itself is handled below.
    size_t esc = s.find('\x1b', i);
    std::string_view run = s.substr(i, esc == std::string_view::npos ? s.size() - i : esc - i);
    out += base::strip_terminal_controls(run);
    if (esc == std::string_view::npos) break;
    size_t j = esc + 1;
    if (j < s.size() && s[j] == '[') {
      size_t k = j + 1;
      while (k < s.size() && ((s[k] >= '0' && s[k] <= '9') || s[k] == ';' || s[k] == ':')) ++k;
      if (k < s.size() && s[k] == 'm') {
        // Unstyled output drops the sequence but still skips all of it.
        if (styled) out.append(s.substr(esc, k + 1 - esc));
        i = k + 1;
        continue;
      }
    }
    // Any other sequence is skipped at the full length ansi_escape_length gives, so its parameters
    // never show as text.
    i = esc + ansi_escape_length(s.substr(esc));
  }
  return out;
}

}  // namespace

std::string usage_bar(std::string_view model, std::string_view mode, uint64_t percent,
                      std::optional<std::string_view> right, uint16_t min_width, bool styled) {
  auto style = [styled](std::string_view code) { return styled ? code : std::string_view(); };
  std::string pct = std::to_string(percent) + "%";
  std::string gauge;
  // From 80% the percentage is bold red, from 60% bold yellow; the frame's grey resumes after it.
  if (percent >= 80)
    gauge = std::string(style(sgr::kBoldRed)) + pct + std::string(style(sgr::kBrightBlack));
  else if (percent >= 60)
    gauge = std::string(style(sgr::kBoldYellow)) + pct + std::string(style(sgr::kBrightBlack));
  else
    gauge = pct;
  std::string header = std::string(style(sgr::kBoldCyan)) + "✳ " +
                       base::strip_terminal_controls(model) +
                       std::string(style(sgr::kBrightBlack)) + " · " +
                       base::strip_terminal_controls(mode) + " · " + gauge;
  // Five columns of frame: "╭─ " (3) before the header and "─╮" (2) at the end. A 40-column header
  // gives base 45, and with min_width 80 and no right text the fill is 35.
  size_t base = display_width(header) + 5;
  size_t w = std::max<size_t>(min_width, base);
  std::string line(style(sgr::kBrightBlack));
  line += "╭─ ";
  line += header;
  if (right) {
    // The right text loses its colours even when styled.
    std::string piece = " " + strip_ansi_escapes(base::strip_terminal_controls(*right)) + " ";
    size_t pw = display_width(piece);
    // Strictly less, so at least one "─" stays before it. With base 45, a 10-column piece and w
    // 80, the fill is 25 (3+40+25+10+2 = 80).
    if (base + pw < w) {
      line += repeat("─", w - base - pw);
      line += piece;
      line += "─╮";
      line += style(sgr::kReset);
      return line;
    }
  }
  // A header wider than min_width makes w equal base, and the fill is then empty.
  line += repeat("─", w - base);
  line += "─╮";
  line += style(sgr::kReset);
  return line;
}

std::string render_card(std::optional<std::string_view> text, uint16_t width, bool styled) {
  // Any width below 13 becomes 12.
  size_t w_card = width < 13 ? 12 : width;
  std::string_view grey = styled ? sgr::kBrightBlack : std::string_view();
  std::string_view reset = styled ? sgr::kReset : std::string_view();
  std::string cleaned = text ? clean_card_text(*text, styled) : std::string();
  std::string_view t = base::trim_end(cleaned);
  // A blank text gives a bare edge: "╰─", w_card-4 fills and "─╯" make w_card columns.
  if (base::trim(t).empty()) {
    return std::string(grey) + "╰─" + repeat("─", w_card - 4) + "─╯" + std::string(reset);
  }
  std::string shown(t);
  // Six columns of frame around the text: "╰─" and a space before it, a space and "─╯" after it.
  size_t w = display_width(shown) + 6;
  if (w > w_card) {
    // Colours are dropped from a text that must be cut, so a cut never leaves a sequence open.
    std::string bare = strip_ansi_escapes(shown);
    // The budget leaves room for the 6 frame columns, one fill and the "…"; w_card 20 keeps 12
    // columns of text.
    size_t budget = w_card - 8, used = 0, i = 0;
    std::string kept;
    bool cut = false;
    while (i < bare.size()) {
      size_t start = i;
      char32_t c = base::next_code_point(bare, i);
      // Printable ASCII takes one column, C0 and C1 controls none, and everything else what
      // char_width reports.
      size_t cw = (c >= 0x20 && c < 0x7F)                  ? 1
                  : (c < 0x20 || (c >= 0x7F && c <= 0x9F)) ? 0
                                                           : static_cast<size_t>(char_width(c));
      // Stops at the first character that would pass the budget, so a wide character is never
      // split at the edge.
      if (used + cw > budget) {
        cut = true;
        break;
      }
      used += cw;
      kept.append(bare, start, i - start);
    }
    if (cut) kept += "…";
    shown = std::move(kept);
  }
  size_t tw = display_width(shown);
  // The fill takes what is left so the card reaches w_card, and it is never less than one "─".
  size_t fill = w_card > tw + 6 ? w_card - (tw + 6) : 1;
  return std::string(grey) + "╰─" + repeat("─", fill) + " " + shown + " " + "─╯" +
         std::string(reset);
}

std::string render_plan_checklist(const events::Plan& plan) {
  std::string out;
  if (plan.title) out += "## " + base::strip_terminal_controls(*plan.title) + "\n\n";
  // Steps are numbered from 1 in list order.
  size_t n = 1;
  for (const events::PlanStep& step : plan.steps) {
    // "[ ]" also stands for any status the switch does not name.
    std::string_view mark = "[ ]";
    switch (step.status) {
      case events::StepStatus::Pending:
        mark = "[ ]";
        break;
      case events::StepStatus::InProgress:
        mark = "[>]";
        break;
      case events::StepStatus::Done:
        mark = "[x]";
        break;
      case events::StepStatus::Skipped:
        mark = "[~]";
        break;
    }
    out += std::string(mark) + " " + std::to_string(n++) + ". " +
           base::strip_terminal_controls(step.description) + "\n";
  }
  return out;
}

}  // namespace kavrin::render

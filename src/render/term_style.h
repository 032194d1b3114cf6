// Terminal styling shared by the Markdown renderers and the chat: the SGR sequences they write, and
// the decision whether to write any (a terminal, and NO_COLOR unset or empty).
#pragma once

#include <string>
#include <string_view>

#include "platform/terminal.h"

namespace kavrin::render {

namespace sgr {
// Named colours (256-colour palette) and attributes.
inline constexpr std::string_view kDarkGrey = "\x1b[38;5;8m";
inline constexpr std::string_view kGrey = "\x1b[38;5;7m";
inline constexpr std::string_view kYellow = "\x1b[38;5;11m";
inline constexpr std::string_view kCyan = "\x1b[38;5;14m";
inline constexpr std::string_view kWhite = "\x1b[38;5;15m";
inline constexpr std::string_view kDarkYellow = "\x1b[38;5;3m";
inline constexpr std::string_view kBlue = "\x1b[38;5;12m";
inline constexpr std::string_view kGreen = "\x1b[38;5;10m";
inline constexpr std::string_view kBold = "\x1b[1m";
inline constexpr std::string_view kItalic = "\x1b[3m";
inline constexpr std::string_view kUnderline = "\x1b[4m";
inline constexpr std::string_view kCrossedOut = "\x1b[9m";
inline constexpr std::string_view kNormalIntensity = "\x1b[22m";
inline constexpr std::string_view kNoItalic = "\x1b[23m";
inline constexpr std::string_view kNoUnderline = "\x1b[24m";
inline constexpr std::string_view kNotCrossedOut = "\x1b[29m";
inline constexpr std::string_view kReset = "\x1b[0m";
// The chat's frame and event colours (16-colour palette).
inline constexpr std::string_view kBrightBlack = "\x1b[90m";
inline constexpr std::string_view kBoldCyan = "\x1b[1;36m";
inline constexpr std::string_view kBoldYellow = "\x1b[1;33m";
inline constexpr std::string_view kBoldBlue = "\x1b[1;34m";
inline constexpr std::string_view kBoldGreen = "\x1b[1;32m";
inline constexpr std::string_view kBoldRed = "\x1b[1;31m";
inline constexpr std::string_view kFaint = "\x1b[2m";
inline constexpr std::string_view kDarkRed = "\x1b[31m";
inline constexpr std::string_view kDarkGreen = "\x1b[32m";
// Fixed sequences of the streaming renderer.
inline constexpr std::string_view kHeading = "\x1b[1;97m";
inline constexpr std::string_view kInlineCode = "\x1b[36m";
}  // namespace sgr

// Cursor and screen controls of the chat's line editor and its live lines.
namespace term {
inline constexpr std::string_view kEraseToRowEnd = "\x1b[K";
inline constexpr std::string_view kEraseBelow = "\x1b[J";
inline constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
// Back to the row's start and the row erased: a live line about to be redrawn or removed.
inline constexpr std::string_view kClearRow = "\r\x1b[K";
inline std::string cursor_up(int rows) {
  return "\x1b[" + std::to_string(rows) + "A";
}
inline std::string cursor_right(int columns) {
  return "\x1b[" + std::to_string(columns) + "C";
}
}  // namespace term

// `text` in the style `code` (an sgr name) when the output is `styled`, else plain.
inline std::string paint(bool styled, std::string_view code, std::string_view text) {
  if (!styled) return std::string(text);
  std::string out(code);
  out += text;
  out += sgr::kReset;
  return out;
}

// Whether styles should be written to this standard stream.
inline bool styling_wanted(platform::StdStream stream) {
  return platform::color_enabled(stream);
}

}  // namespace kavrin::render

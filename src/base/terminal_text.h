// Cleaning outside text before it reaches a terminal, and showing it with its controls made
// visible.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavrin::base {

// The Unicode bidirectional embedding, override and isolate controls (U+202A..U+202E,
// U+2066..U+2069), which can make a text show in another order than it reads. The marks
// (U+200E, U+200F, U+061C) are not among them: they reorder no letter, and right-to-left text
// needs them to show its punctuation right.
bool is_bidi_control(char32_t cp);

// Removes C0 controls except tab and line feed, DEL, C1 controls (U+0080..U+009F) and the
// bidirectional controls. Invalid UTF-8 is decoded lossily first.
std::string strip_terminal_controls(std::string_view s);

// The same for one field of a row or one line: tab and line feed go too.
std::string strip_terminal_controls_one_line(std::string_view s);

// Removes C0 controls except tab and line feed (ESC, CR, BEL...) and the bidirectional
// controls, for text written to a file that a terminal may show later. Invalid UTF-8 is decoded
// lossily first.
std::string strip_c0_controls(std::string_view s);

// Removes the bidirectional controls alone. Invalid UTF-8 is decoded lossily first.
std::string strip_bidi_controls(std::string_view s);

// Appends `text` with every character that would act rather than show written as an escape:
// line feed, carriage return and tab as "\n", "\r", "\t"; other C0 controls, DEL, C1 controls,
// the bidirectional controls and marks and the line and paragraph separators as "\u{hex}".
// Invalid UTF-8 is decoded lossily first. `Line` (log lines) keeps a tab as it is and leaves
// quotes and backslashes alone; `Quoted` puts the text between double quotes, with `"` and `\`
// escaped, so where it ends is beyond doubt.
enum class VisibleForm { Line, Quoted };
void append_visible_text(std::string& out, std::string_view text, VisibleForm form);

// `text` Quoted as above, whole when it has at most `head_chars + tail_chars` characters;
// otherwise its first `head_chars` and its last `tail_chars` characters, each quoted, with the
// number left out between ("head" ...(1234 characters left out)... "tail"), so its end always
// shows. For questions that must show the whole action.
std::string quoted_head_and_tail(std::string_view text, size_t head_chars = 200,
                                 size_t tail_chars = 100);

}  // namespace kavrin::base

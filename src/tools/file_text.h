// Output forms of the file tools: read_file's numbered lines and edit_file's one-line summary
// of an applied edit. Counts and cuts are in characters (Unicode scalar values).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavrin::tools {

// Each line as its number right-aligned in 6 columns, a tab and the line; joined with LF.
// LF ends a line (a CR before it is dropped); a final LF opens no empty line.
std::string number_lines(std::string_view text);

// Lines as number_lines counts them (empty text: 0).
size_t count_lines(std::string_view text);

// The first `max` characters followed by "…" when the text is longer.
std::string truncate_chars(std::string_view text, size_t max);
// LF as "\n", TAB as "\t", then truncate_chars(40).
std::string preview_text(std::string_view text);

// replaced "A" (no visible change) | inserted "B" | deleted "A" | "old piece" → "new piece".
std::string edit_change_summary(std::string_view old_text, std::string_view new_text);

}  // namespace kavrin::tools

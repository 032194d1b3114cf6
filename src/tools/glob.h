// The glob matcher shared by find_path and the ignore file. Hand-written: the rules ("*" and
// "?" never cross "/", "**/" skips whole leading segments, a bare "**" matches only at the
// end) are our own, and no packaged matcher has them.
#pragma once

#include <string_view>

namespace kavrin::tools {

// True when the whole `text` matches the whole `pattern`. Characters (Unicode scalar values)
// compare exactly; "?" is one character other than "/"; "*" is a run, possibly empty, of
// characters other than "/"; "**/" is zero or more whole leading segments each ended by "/";
// a "**" not followed by "/" matches only where nothing of the text is left; an empty pattern
// matches only an empty text. Runs in O(|pattern| * |text|) time whatever the pattern.
bool glob_match(std::string_view pattern, std::string_view text);

// The same, with every character compared without case when `caseless` (as Windows compares
// names: each character of the basic plane taken by its Unicode simple upper-case mapping).
bool glob_match(std::string_view pattern, std::string_view text, bool caseless);

}  // namespace kavrin::tools

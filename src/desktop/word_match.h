// Finding a recognised word on the screen by the text the model asked for: compared after full
// Unicode lower-casing, one recognised word at a time, in the reading's order.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "desktop/desktop_api.h"

namespace kavrin::desktop {

// The first word equal to `wanted`, else the first that contains it.
std::optional<size_t> find_word_exact_first(const std::vector<OcrWord>& words,
                                            std::string_view wanted);
// The first word that contains `wanted` (an empty text is in every word).
std::optional<size_t> find_word_containing(const std::vector<OcrWord>& words,
                                           std::string_view wanted);
// The click point: the box's x + width / 2 and y + height / 2, halves rounded down.
Point word_centre(const OcrWord& word);

}  // namespace kavrin::desktop

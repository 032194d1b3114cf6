#include "desktop/word_match.h"

#include <string>

#include "base/utf8.h"

namespace kavrin::desktop {

std::optional<size_t> find_word_exact_first(const std::vector<OcrWord>& words,
                                            std::string_view wanted) {
  std::string w = base::to_lower(wanted);
  for (size_t i = 0; i < words.size(); ++i)
    if (base::to_lower(words[i].text) == w) return i;
  return find_word_containing(words, wanted);
}

std::optional<size_t> find_word_containing(const std::vector<OcrWord>& words,
                                           std::string_view wanted) {
  std::string w = base::to_lower(wanted);
  for (size_t i = 0; i < words.size(); ++i)
    if (base::to_lower(words[i].text).find(w) != std::string::npos) return i;
  return std::nullopt;
}

Point word_centre(const OcrWord& word) {
  uint32_t x = word.x + word.width / 2;
  uint32_t y = word.y + word.height / 2;
  return Point{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

}  // namespace kavrin::desktop

#include "base/held_warnings.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"

namespace kavrin::base {

void HeldWarnings::keep(std::string_view text) {
  std::string kept(text.substr(0, floor_char_boundary(text, std::min(text.size(), kTextBytes))));
  if (kept.size() < text.size()) kept += "…";
  std::lock_guard lk(mu_);
  // A file read again and again says the same thing each time: once is enough.
  if (std::find(texts_.begin(), texts_.end(), kept) != texts_.end()) return;
  if (bytes_ + kept.size() > kHeldBytes) {
    ++left_out_;
    return;
  }
  bytes_ += kept.size();
  texts_.push_back(std::move(kept));
}

HeldWarnings::Taken HeldWarnings::take() {
  std::lock_guard lk(mu_);
  Taken taken{std::exchange(texts_, {}), std::exchange(left_out_, 0)};
  bytes_ = 0;
  return taken;
}

}  // namespace kavrin::base

/*
 * Builds the wrapped and printed forms of an error. context puts the old message at the front of
 * the cause list, full_text joins everything on one line, and report lays it out as an indented
 * block.
 */
#include "base/error.h"

#include <cstdio>

namespace kavrin::base {

Error Error::context(std::string outer) const& {
  Error e(kind_, std::move(outer));
  e.causes_.reserve(causes_.size() + 1);
  e.causes_.push_back(message_);
  e.causes_.insert(e.causes_.end(), causes_.begin(), causes_.end());
  return e;
}

// Moves the old message and causes out instead of copying them, leaving this error's own strings
// moved-from.
Error Error::context(std::string outer) && {
  Error e(kind_, std::move(outer));
  e.causes_.reserve(causes_.size() + 1);
  e.causes_.push_back(std::move(message_));
  for (auto& c : causes_) e.causes_.push_back(std::move(c));
  return e;
}

std::string Error::full_text() const {
  std::string out = message_;
  for (const auto& c : causes_) {
    out += ": ";
    out += c;
  }
  return out;
}

namespace {
void append_indented(std::string& out, const std::string& text, const std::string& indent) {
  for (char ch : text) {
    out += ch;
    if (ch == '\n') out += indent;
  }
}
}  // namespace

std::string Error::report() const {
  std::string out = "Error: " + message_;
  if (!causes_.empty()) {
    out += "\n\nCaused by:";
    if (causes_.size() == 1) {
      out += "\n    ";
      append_indented(out, causes_[0], "    ");
    } else {
      // With two or more causes each one is numbered, right-aligned in five columns, e.g. "    0:
      // ". Its continuation lines get seven spaces so they line up under the text.
      for (size_t i = 0; i < causes_.size(); ++i) {
        char idx[32];
        std::snprintf(idx, sizeof idx, "\n%5zu: ", i);
        out += idx;
        append_indented(out, causes_[i], "       ");
      }
    }
  }
  out += '\n';
  return out;
}

}  // namespace kavrin::base

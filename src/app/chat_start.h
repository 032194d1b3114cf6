// What the chat holds from its first start-up step (before the work dir's trust question and
// the resume picker) to its end, when it runs at a terminal: the keys held and pastes marked, so
// a paste at a start-up question is dropped whole and one made in between waits, whole, for the
// first prompt; and the log routed to its file, the warnings kept for the chat's own lines.
#pragma once

#include <memory>
#include <optional>

#include "base/held_warnings.h"
#include "platform/paste_marks.h"
#include "platform/raw_input.h"

namespace kavrin::app {

class ChatStart {
 public:
  explicit ChatStart(bool verbose);
  // Warnings the chat did not say (a start that failed before it ran) go to standard error.
  ~ChatStart();
  ChatStart(const ChatStart&) = delete;
  ChatStart& operator=(const ChatStart&) = delete;

  // Where the log keeps warnings for the chat; none: the log writes them itself.
  const std::shared_ptr<base::HeldWarnings>& warnings() const { return warnings_; }

 private:
  platform::PasteMarks marks_;
  platform::HeldKeys keys_;
  std::shared_ptr<base::HeldWarnings> warnings_;
};

}  // namespace kavrin::app

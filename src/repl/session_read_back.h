// A resumed session's long texts read back into its conversation before anything uses it: the
// wait for a reading still under way, said on a line of its own and given up on Ctrl+C or a
// stop, and the texts that did not come back said once.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "context/conversation_context.h"
#include "repl/chat.h"

namespace kavrin::repl {

class SessionReadBack {
 public:
  // `live`: the wait's line is erased once it is over (a terminal); else it stays as a line.
  SessionReadBack(bool styled, bool live) : styled_(styled), live_(live) {}

  // Makes the conversation whole. A long resumed session may still be reading its texts back:
  // the wait is said, on a line that goes again once it is over. Ctrl+C (`interrupt`) and a stop
  // (`terminate`) are looked at between short slices of it: false then, the reading goes on and
  // the typed line is not handled.
  bool complete(SessionPort& sessions, const std::string& id,
                context::ConversationContext& conversation, const std::atomic<bool>& interrupt,
                const std::atomic<bool>& terminate);

 private:
  void say_lost_texts(SessionPort& sessions, const std::string& id);

  bool styled_;
  bool live_;
  size_t lost_texts_said_ = 0;
};

}  // namespace kavrin::repl

// The long texts a resume leaves in the log at first: the load makes one checking pass over
// the log and keeps each long text content's place instead of its text; a thread of its own
// reads them back while the chat shows its prompt, and they are put whole into their messages
// before anything uses the conversation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "llm/message.h"
#include "platform/held_file.h"
#include "session/message_log.h"

namespace kavrin::session {

// Text contents whose token in the log is longer than this are left there by a deferring
// load: longer than any stub, and a long log is made mostly of them.
inline constexpr size_t kLeaveOutTextBytes = 4096;

class DeferredTexts {
 public:
  struct Entry {
    size_t index = 0;  // of the message in the loaded conversation
    llm::Role role = llm::Role::User;
    LogPlace place;
    size_t text_bytes = 0;
  };

  // Starts reading the entries' texts back from `log`, the log the load read.
  DeferredTexts(platform::HeldFile log, std::vector<Entry> entries);
  // Stops the reading (a chat that ends before its first line waits for nothing).
  ~DeferredTexts() = default;
  DeferredTexts(const DeferredTexts&) = delete;
  DeferredTexts& operator=(const DeferredTexts&) = delete;

  // The length of the texts still out of the conversation.
  uint64_t text_bytes() const { return text_bytes_; }
  // Waits for the reading and puts each text into its message, which still holds the empty
  // text the load left. Fails, naming the first, when a text could not be read back or its
  // message is no longer where the load left it; the messages so left keep no text.
  base::Result<void> restore(std::vector<llm::Message>& messages);

 private:
  struct Reading {
    std::optional<platform::HeldFile> log;  // closed once read: nothing holds the file after
    std::vector<Entry> entries;
    std::vector<base::Result<std::string>> texts;
  };
  static void read_back(Reading& reading, const std::stop_token& stop);

  std::unique_ptr<Reading> reading_;
  std::jthread reader_;  // after the reading: stopped and joined before it goes
  uint64_t text_bytes_ = 0;
};

}  // namespace kavrin::session

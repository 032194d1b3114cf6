// What a resume leaves out of the conversation at first: each long text content stays in the
// log (the load makes one checking pass and keeps its place) and each moved-out tool result
// stays a stub. A task of its own reads them back while the chat shows its prompt; they are
// put whole into their messages before anything uses the conversation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "llm/message.h"
#include "platform/held_file.h"
#include "session/message_log.h"

namespace kavrin::session {

// Text contents whose token in the log is longer than this are left there by a deferring
// load: longer than any stub, and a long log is made mostly of them.
inline constexpr size_t kLeaveOutTextBytes = 4096;
// What a message holds in place of a long text that did not come back from the log (another
// program cut or rewrote it meanwhile): never an empty message, and the model is told why.
inline constexpr std::string_view kLostTextNote =
    "[此处的长文本已从会话日志中丢失：读回时日志已被其他程序改动]";

class DeferredTexts {
 public:
  struct Entry {
    size_t index = 0;  // of the message in the loaded conversation
    llm::Role role = llm::Role::User;
    LogPlace place;
    size_t text_bytes = 0;
  };
  // A moved-out tool result whose stub the conversation holds.
  struct OutputFile {
    std::string name;
    std::filesystem::path path;
  };

  // Starts reading the entries' texts back from `log`, the log the load read, then the
  // outputs' files.
  DeferredTexts(std::optional<platform::HeldFile> log, std::vector<Entry> entries,
                std::vector<OutputFile> outputs);
  // Stops the reading (a chat that ends before its first line waits for nothing).
  ~DeferredTexts() = default;
  DeferredTexts(const DeferredTexts&) = delete;
  DeferredTexts& operator=(const DeferredTexts&) = delete;

  // The length of the log's texts still out of the conversation.
  uint64_t text_bytes() const { return text_bytes_; }
  // Whether the log's texts are still out of the conversation.
  bool texts_pending() const { return texts_pending_; }
  // Whether the reading task is still at work (a wait for it would be felt).
  bool reading() const { return !reading_->done.load(); }
  // What restore did not bring back: how many texts, and the first failure.
  struct Lost {
    size_t texts = 0;
    std::optional<base::Error> first;
  };
  // Waits for the reading and puts each of the log's texts into its message, which still
  // holds the empty text the load left. A text that could not be read back leaves
  // kLostTextNote in its message; one whose message is no longer where the load left it has
  // no place. Both are counted.
  Lost restore(std::vector<llm::Message>& messages);
  // Waits for the reading and hands over what reading the output `name` gave (once);
  // nothing for an output it was not asked to read.
  std::optional<base::Result<std::string>> take_output(const std::string& name);
  // Waits for the reading and gives, by message index, each text read back whose message
  // still holds the empty text the load left, without taking it: restore still puts it into
  // the conversation. Fails as restore does when a text did not come back or its message moved.
  base::Result<std::unordered_map<size_t, std::string_view>> read_back_texts(
      const std::vector<llm::Message>& messages);

 private:
  struct Reading {
    std::optional<platform::HeldFile> log;  // closed once read: nothing holds the file after
    std::vector<Entry> entries;
    std::vector<OutputFile> outputs;
    std::vector<base::Result<std::string>> texts;
    std::map<std::string, base::Result<std::string>> output_texts;
    std::atomic<bool> done{false};
  };
  static void read_back(Reading& reading, const std::stop_token& stop);
  void wait();

  std::unique_ptr<Reading> reading_;
  std::jthread reader_;  // after the reading: stopped and joined before it goes
  uint64_t text_bytes_ = 0;
  bool texts_pending_ = false;
};

}  // namespace kavrin::session

/*
 * Reads the message texts that a load deferred back from the held log on a background thread,
 * along with named output files. The constructor starts the thread on a heap Reading that it
 * shares with the owner; a guard raises `done` on every exit. Every accessor calls wait() first,
 * so the owner never touches texts while the thread writes them. restore fills empty messages in
 * place, read_back_texts only lends views, and take_output hands each output out once.
 */
#include "session/deferred_texts.h"

#include <chrono>
#include <filesystem>
#include <utility>

#include "platform/env.h"
#include "platform/env_knobs.h"
#include "session/session_paths.h"

namespace kavrin::session {

namespace {
constexpr std::chrono::seconds kReadBackGateLimit{60};
}  // namespace

DeferredTexts::DeferredTexts(std::optional<platform::HeldFile> log, std::vector<Entry> entries,
                             std::vector<OutputFile> outputs)
    : reading_(new Reading{std::move(log), std::move(entries), std::move(outputs), {}, {}, {}}) {
  // text_bytes_ sums the deferred sizes, and restore zeroes it once the texts are back.
  for (const auto& e : reading_->entries) text_bytes_ += e.text_bytes;
  texts_pending_ = !reading_->entries.empty();
  reading_->texts.reserve(reading_->entries.size());
  // The thread gets a raw pointer to Reading. As a std::jthread, it gets a stop request and is
  // joined when it is destroyed.
  reader_ =
      std::jthread([r = reading_.get()](const std::stop_token& stop) { read_back(*r, stop); });
}

void DeferredTexts::read_back(Reading& reading, const std::stop_token& stop) {
  // Raises `done` on every return path, the early stop returns included.
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag.store(true); }
  } done{reading.done};
  // Polls every 20 ms until the named file exists, the thread is stopped, or 60 seconds pass.
  if (auto gate = platform::env_var(platform::kTestReadBackGate)) {
    // Bounded, so a test that never opens the gate leaves no chat waiting for ever.
    auto until = std::chrono::steady_clock::now() + kReadBackGateLimit;
    std::error_code ec;
    while (!stop.stop_requested() && !std::filesystem::exists(base::path_from_text(*gate), ec) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One result is appended per entry, in order, errors included, so texts[i] matches entries[i]. A
  // stop leaves texts short, and restore then reports the remaining entries as "not read back".
  for (const Entry& e : reading.entries) {
    if (stop.stop_requested()) return;
    auto line = reading.log->read_at(e.place.offset, e.place.bytes);
    if (!line.ok()) {
      reading.texts.emplace_back(line.error());
      continue;
    }
    std::string_view text = *line;
    // Drops the carriage return of a CRLF line ending.
    if (text.ends_with('\r')) text.remove_suffix(1);
    // The same reading as the load's, but whole: the line was a valid record then.
    auto rec = parse_log_line(text);
    if (!rec.ok()) {
      reading.texts.emplace_back(rec.error());
    } else if (!*rec || !(*rec)->message.content.text_ptr()) {
      reading.texts.emplace_back(base::Error("the line holds no text any more"));
    } else {
      reading.texts.emplace_back(std::move(std::get<std::string>((*rec)->message.content.value)));
    }
  }
  // The log is closed once every entry has been read, before the output files are read.
  reading.log.reset();
  for (const OutputFile& o : reading.outputs) {
    if (stop.stop_requested()) return;
    // If a name repeats, the later read replaces the earlier one.
    reading.output_texts.insert_or_assign(o.name, read_session_file(o.path, kOutputMaxBytes));
  }
}

void DeferredTexts::wait() {
  if (reader_.joinable()) reader_.join();
}

DeferredTexts::Lost DeferredTexts::restore(std::vector<llm::Message>& messages) {
  Lost lost;
  if (!texts_pending_) return lost;
  wait();
  texts_pending_ = false;
  text_bytes_ = 0;
  auto fail = [&](const Entry& e, const std::string& why) {
    ++lost.texts;
    if (!lost.first)
      lost.first = base::Error("line " + std::to_string(e.place.line) + " of the log: " + why);
  };
  const auto& entries = reading_->entries;
  auto& texts = reading_->texts;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    llm::Message* m = e.index < messages.size() ? &messages[e.index] : nullptr;
    const std::string* held = m ? m->content.text_ptr() : nullptr;
    // The message must still sit at its index, with the same role and text content.
    if (!m || m->role != e.role || !held) {
      fail(e, "its message moved");
      continue;
    }
    bool back = i < texts.size() && texts[i].ok();
    // A failed read counts as lost even when the message already holds newer text.
    if (!back) fail(e, i < texts.size() ? texts[i].error().message() : "not read back");
    // A text put there since (a new system prompt) is newer than the one in the log.
    if (!held->empty()) continue;
    // Only an empty text is filled. A failed read leaves kLostTextNote in its place.
    m->content = llm::Content(back ? std::move(*texts[i]) : std::string(kLostTextNote));
  }
  // texts_pending_ is already false, so a later call returns at once without using these.
  reading_->texts.clear();
  reading_->entries.clear();
  return lost;
}

base::Result<std::unordered_map<size_t, std::string_view>> DeferredTexts::read_back_texts(
    const std::vector<llm::Message>& messages) {
  std::unordered_map<size_t, std::string_view> out;
  if (!texts_pending_) return out;
  wait();
  const auto& entries = reading_->entries;
  const auto& texts = reading_->texts;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    auto fail = [&](const std::string& why) {
      return base::Error("line " + std::to_string(e.place.line) + " of the log: " + why);
    };
    // Unlike restore, the first failure fails the whole call. The views point into reading_->texts
    // and last only until restore clears them.
    if (i >= texts.size()) return fail("not read back");
    if (!texts[i].ok()) return fail(texts[i].error().message());
    const llm::Message* m = e.index < messages.size() ? &messages[e.index] : nullptr;
    const std::string* held = m ? m->content.text_ptr() : nullptr;
    if (!m || m->role != e.role || !held) return fail("its message moved");
    if (held->empty()) out.emplace(e.index, *texts[i]);
  }
  return out;
}

std::optional<base::Result<std::string>> DeferredTexts::take_output(const std::string& name) {
  wait();
  auto it = reading_->output_texts.find(name);
  if (it == reading_->output_texts.end()) return std::nullopt;
  base::Result<std::string> text = std::move(it->second);
  // Erased, so a second call with the same name gives nothing.
  reading_->output_texts.erase(it);
  return text;
}

}  // namespace kavrin::session

#include "repl/session_read_back.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "repl/command_output.h"

namespace kavrin::repl {

namespace {

// How often the wait for a resumed session's texts looks at Ctrl+C and a stop.
constexpr std::chrono::milliseconds kReadBackSlice{20};

}  // namespace

bool SessionReadBack::complete(SessionPort& sessions, const std::string& id,
                               context::ConversationContext& conversation,
                               const std::atomic<bool>& interrupt,
                               const std::atomic<bool>& terminate) {
  bool waiting = sessions.reading_deferred(id);
  if (!waiting) {
    sessions.read_deferred(id, conversation);
    say_lost_texts(sessions, id);
    return true;
  }
  print_out(paint(styled_, sgr::kBrightBlack, "  正在读回会话的长文本…"));
  if (!live_) print_out("\n");
  std::fflush(stdout);
  bool heard = false;
  while (sessions.reading_deferred(id)) {
    if (interrupt.load() || terminate.load()) {
      heard = true;
      break;
    }
    std::this_thread::sleep_for(kReadBackSlice);
  }
  if (!heard) sessions.read_deferred(id, conversation);
  if (live_) print_out(render::term::kClearRow);
  if (!heard) say_lost_texts(sessions, id);
  return !heard;
}

// Texts another program cut from the log while it was read back are said once, before the
// conversation is used.
void SessionReadBack::say_lost_texts(SessionPort& sessions, const std::string& id) {
  size_t lost = sessions.lost_texts(id);
  if (lost == 0 || lost == lost_texts_said_) return;
  lost_texts_said_ = lost;
  print_out("[会话] " + std::to_string(lost) +
            " 条长文本未能从会话日志读回（读回时日志已被其他程序改动），这些消息以说明代替；" +
            "保存时本会话另存为新会话\n");
}

}  // namespace kavrin::repl

/*
 * Decides which session and conversation the chat opens with. A fork spec wins over everything:
 * the source is loaded, its deferred texts are read in, the messages are trimmed and the result
 * gets a new id. Otherwise an explicit id, the newest session or a fresh id is chosen in that
 * order and loaded if present. The note says what happened, and a fresh conversation from
 * fresh_prompt is built only when nothing was loaded.
 */
#include <algorithm>

#include "base/text.h"
#include "base/utf8.h"
#include "context/message_content.h"
#include "repl/chat.h"

namespace kavrin::repl {

namespace {

std::string session_not_found(const std::string& id) {
  return "会话不存在：" + id + "（kavrin sessions 查看）";
}

}  // namespace

// The title is the first line of the first user message, trimmed and cut to 60 characters; with no
// user message it is empty.
std::string SessionPort::title(const std::string& /*id*/,
                               const std::vector<llm::Message>& messages) {
  for (const auto& m : messages) {
    if (m.role != llm::Role::User) continue;
    std::string_view text = context::message_text(m.content);
    std::string title(base::trim(text.substr(0, text.find('\n'))));
    if (base::char_count(title) > 60) title = std::string(base::take_chars(title, 60));
    return title;
  }
  return "";
}

// Splits at the last colon only when what follows parses as an unsigned number (a leading plus is
// allowed): "a:b:3" gives ("a:b", 3), while "a:x" stays whole with no number.
std::pair<std::string, std::optional<uint64_t>> split_colon_number(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return {std::string(text), std::nullopt};
  auto n = base::parse_u64(text.substr(colon + 1), base::PlusSign::Allowed);
  if (!n) return {std::string(text), std::nullopt};
  return {std::string(text.substr(0, colon)), *n};
}

base::Result<ChosenSession> choose_session(SessionPort& port,
                                           const std::optional<std::string>& fork_spec,
                                           const std::optional<std::string>& explicit_id,
                                           bool continue_newest,
                                           const std::function<std::string()>& fresh_prompt) {
  ChosenSession chosen;
  if (fork_spec) {
    auto [source, seq] = split_colon_number(*fork_spec);
    if (!port.valid_id(source)) return base::Error("非法会话 id：" + source);
    auto loaded = KV_TRY(port.load(source));
    if (!loaded) return base::Error(session_not_found(source));
    context::ConversationContext conversation = std::move(*loaded);
    // The fork's own folder holds none of the source's outputs: their text comes along.
    port.read_deferred(source, conversation);
    size_t n = conversation.messages.size();
    size_t keep = 1;
    // An explicit count is clamped to at least 1 and at most the message count: with 10 messages,
    // 0 keeps 1 and 50 keeps 10. Without a count, everything up to and including the last user
    // message is kept, so [system, user, assistant, user, assistant] keeps 4.
    if (seq) {
      keep = static_cast<size_t>(std::clamp<uint64_t>(*seq, 1, std::max<size_t>(n, 1)));
    } else {
      for (size_t i = n; i > 0; --i) {
        if (conversation.messages[i - 1].role == llm::Role::User) {
          keep = i;
          break;
        }
      }
    }
    if (keep < n) conversation.messages.resize(keep);
    chosen.id = port.new_id();
    chosen.note =
        "[已分支] " + source + " → " + chosen.id + "（保留 " + std::to_string(keep) + " 条消息）";
    chosen.conversation = std::move(conversation);
    return chosen;
  }
  bool newest_unreadable = false;
  if (explicit_id) {
    chosen.id = *explicit_id;
  } else if (continue_newest) {
    if (auto newest = port.newest()) {
      chosen.id = *newest;
    } else {
      chosen.id = port.new_id();
    }
  } else {
    chosen.id = port.new_id();
  }
  if (!port.valid_id(chosen.id)) return base::Error("非法会话 id");
  // Load errors are not returned here: only an explicit id reports them, and the other paths fall
  // back to a fresh conversation.
  auto loaded = port.load(chosen.id);
  if (loaded.ok() && loaded.value()) {
    chosen.conversation = std::move(*loaded.value());
    size_t count = chosen.conversation.messages.size();
    if (std::string title = port.title(chosen.id, chosen.conversation.messages); !title.empty()) {
      chosen.note =
          "[会话已恢复] " + chosen.id + " · " + title + "（" + std::to_string(count) + " 条消息）";
    } else {
      chosen.note = "[会话已恢复] " + chosen.id + "（" + std::to_string(count) + " 条消息）";
    }
    return chosen;
  }
  // A session folder that may not be used says why.
  if (explicit_id)
    return loaded.ok() ? base::Error(session_not_found(*explicit_id)) : loaded.error();
  // Covers both a failed load and an absent folder for the id that newest() still reports.
  if (continue_newest && port.newest() == chosen.id) newest_unreadable = true;
  if (newest_unreadable) {
    // Never write a new conversation over a session that could not be read.
    std::string unreadable = chosen.id;
    chosen.id = port.new_id();
    chosen.note = "最近会话无法加载（" + unreadable + "），已新建会话";
  }
  chosen.conversation = context::new_conversation_context(fresh_prompt());
  return chosen;
}

}  // namespace kavrin::repl

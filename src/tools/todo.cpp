#include "tools/todo.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"

namespace kavrin::tools {

namespace {

// Returns an empty string both when the member is missing and when it is not a string, so callers
// that must tell those cases apart use has_string_member.
std::string string_member(const base::Json& args, const char* name) {
  if (args.is_object()) {
    auto it = args.find(name);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

bool has_string_member(const base::Json& args, const char* name) {
  if (!args.is_object()) return false;
  auto it = args.find(name);
  return it != args.end() && it->is_string();
}

// The header counts completed items against the total, e.g. two done out of five shows 2/5, and
// one formatted line per item follows it.
std::string list_text(const TodoRecord& record) {
  if (record.items.empty()) return "任务清单为空";
  size_t done = std::count_if(record.items.begin(), record.items.end(),
                              [](const TodoItem& i) { return i.completed; });
  std::string text =
      "任务清单（" + std::to_string(done) + "/" + std::to_string(record.items.size()) + " 完成）：";
  for (const auto& line : format_todo_lines(record.items)) {
    text += "\n";
    text += line;
  }
  return text;
}

std::string not_found(std::string_view id) {
  return "找不到任务 " + std::string(id) + "（/todo 查看清单）";
}

enum class StatusWord { None, Completed, InProgress, NotStarted };

StatusWord status_word(const base::Json& args) {
  std::string s = string_member(args, "status");
  if (s == "completed") return StatusWord::Completed;
  if (s == "in_progress") return StatusWord::InProgress;
  if (s == "not_started") return StatusWord::NotStarted;
  return StatusWord::None;
}

// An "update" (or an operation-less call) that names an id and a known status word sets
// the flags; a non-blank content given with it replaces the text too.
TodoReply update_status(TodoRecord& record, const base::Json& args, StatusWord status) {
  std::string id = string_member(args, "id");
  auto it = std::find_if(record.items.begin(), record.items.end(),
                         [&](const TodoItem& i) { return i.id == id; });
  if (it == record.items.end()) return {false, not_found(id)};
  std::string content = string_member(args, "content");
  if (!base::is_blank(content)) it->content = std::move(content);
  // Both flags are rewritten, so not_started clears completed and in_progress alike, and this path
  // never leaves both set.
  it->completed = status == StatusWord::Completed;
  it->in_progress = status == StatusWord::InProgress;
  return {true, list_text(record)};
}

}  // namespace

TodoStore make_todo_store() {
  return std::make_shared<TodoList>();
}

// The counter is bumped before use, so ids start at 1; removals and clears never lower it, so an
// id is never reused within one store.
std::optional<std::string> todo_add(TodoRecord& record, std::string content) {
  if (base::is_blank(content) || record.items.size() >= TODO_ITEM_LIMIT) return std::nullopt;
  record.next_id += 1;
  std::string id = std::to_string(record.next_id);
  record.items.push_back(TodoItem{id, std::move(content), false, false});
  return id;
}

// Both a blank content and an unknown id return false, so the caller cannot tell which one failed.
bool todo_update(TodoRecord& record, std::string_view id, std::string content) {
  for (auto& item : record.items) {
    if (item.id != id) continue;
    if (base::is_blank(content)) return false;
    item.content = std::move(content);
    return true;
  }
  return false;
}

std::vector<std::string> format_todo_lines(const std::vector<TodoItem>& items) {
  std::vector<std::string> lines;
  lines.reserve(items.size());
  for (const auto& item : items) {
    // Completed takes precedence over in_progress when both flags are set.
    const char* marker = item.completed ? "[x]" : item.in_progress ? "[▶]" : "[ ]";
    lines.push_back(std::string(marker) + " " + item.id + ": " + item.content);
  }
  return lines;
}

std::vector<TodoItem> todo_items(const TodoStore& store) {
  std::lock_guard lock(store->mu);
  return store->record.items;
}

void clear_todo_items(const TodoStore& store) {
  std::lock_guard lock(store->mu);
  store->record.items.clear();
}

TodoReply todo_write(const base::Json& args, const TodoStore& store) {
  const bool has_operation = has_string_member(args, "operation");
  // With no operation string the call defaults to listing, but the check below may still turn it
  // into a status update.
  const std::string operation = has_operation ? string_member(args, "operation") : "list";
  std::lock_guard lock(store->mu);
  TodoRecord& record = store->record;

  const StatusWord status = status_word(args);
  // A call without an operation counts as an update, so {id, status} alone is enough to change a
  // task's status.
  const bool updates = operation == "update" || !has_operation;
  // e.g. {"id":"2","status":"completed"} marks item 2 done and replies with the whole list; an
  // "add" call that carries a status skips this because updates is false.
  if (status != StatusWord::None && has_string_member(args, "id") && updates) {
    return update_status(record, args, status);
  }
  // A status word that is not one of the three names the wrong thing, not the task.
  const std::string status_text = string_member(args, "status");
  // Only an id that exists gets the invalid-status reply; with an unknown id the call falls
  // through, and a call without an operation then just lists.
  if (status == StatusWord::None && !status_text.empty() && has_string_member(args, "id") &&
      updates) {
    std::string id = string_member(args, "id");
    bool known = std::any_of(record.items.begin(), record.items.end(),
                             [&](const TodoItem& i) { return i.id == id; });
    if (known)
      return {false,
              "无效的状态 " + status_text + "（可用：in_progress / completed / not_started）"};
  }

  if (operation == "add") {
    std::string content = string_member(args, "content");
    // content is passed as a copy so it can still be echoed in the reply.
    auto id = todo_add(record, content);
    if (!id) return {false, "添加失败：内容为空或清单已达上限（50 项）"};
    return {true, "已添加任务 " + *id + "：" + content};
  }
  if (operation == "update") {
    std::string id = string_member(args, "id");
    std::string content = string_member(args, "content");
    if (!todo_update(record, id, content)) return {false, not_found(id)};
    return {true, "已更新任务 " + id + "：" + content};
  }
  if (operation == "remove") {
    std::string id = string_member(args, "id");
    auto before = record.items.size();
    // Ids are unique, so at most one item is removed; an empty or unknown id leaves the size
    // unchanged and gets the failure reply.
    std::erase_if(record.items, [&](const TodoItem& i) { return i.id == id; });
    if (record.items.size() == before) return {false, "找不到任务 " + id};
    return {true, "已删除任务 " + id};
  }
  // Only the items are cleared; next_id keeps counting, the same as clear_todo_items.
  if (operation == "clear") {
    record.items.clear();
    return {true, "任务清单已清空"};
  }
  // An unknown operation word, like "list", replies with the list and reports success.
  return {true, list_text(record)};
}

base::Result<ToolResult> todo_write_tool(const base::Json& args, const TodoStore& store) {
  TodoReply reply = todo_write(args, store);
  return reply.success ? tool_result_success(std::move(reply.text))
                       : tool_result_failure(std::move(reply.text));
}

}  // namespace kavrin::tools

// The session's todo list: the TodoWrite tool's store, shared with the REPL's /todo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

inline constexpr size_t TODO_ITEM_LIMIT = 50;

struct TodoItem {
  std::string id;       // decimal counter value: "1", "2", ...
  std::string content;  // as received, untrimmed
  bool completed = false;
  bool in_progress = false;
};

struct TodoRecord {
  std::vector<TodoItem> items;  // insertion order, at most TODO_ITEM_LIMIT
  uint64_t next_id = 0;         // ids handed out so far; never goes back
};

// One lock around the record; held for the whole of one operation.
struct TodoList {
  std::mutex mu;
  TodoRecord record;
};

// Reference-counted handle: the REPL keeps one, the registry's TodoWrite entry another.
using TodoStore = std::shared_ptr<TodoList>;

TodoStore make_todo_store();

// The caller holds the lock. None when the content is blank or the list is full.
std::optional<std::string> todo_add(TodoRecord& record, std::string content);
// Replaces the content of the first item with this id; false for a blank content or an
// unknown id.
bool todo_update(TodoRecord& record, std::string_view id, std::string content);
// "[x] 1: text", "[▶] 2: text", "[ ] 3: text".
std::vector<std::string> format_todo_lines(const std::vector<TodoItem>& items);

// For the REPL: a copy of the items, and emptying the list (the counter stays).
std::vector<TodoItem> todo_items(const TodoStore& store);
void clear_todo_items(const TodoStore& store);

struct TodoReply {
  bool success = true;
  std::string text;
};
// The TodoWrite operation on the store: add, update (content and/or status), remove, clear,
// anything else lists.
TodoReply todo_write(const base::Json& args, const TodoStore& store);

// The TodoWrite executor: todo_write as a result (never an error value).
base::Result<ToolResult> todo_write_tool(const base::Json& args, const TodoStore& store);

}  // namespace kavrin::tools

#include "tools/todo.h"

#include <gtest/gtest.h>

namespace kavrin::tools {
namespace {

using base::Json;

// The store is passed as a const reference, yet each call sees the previous calls' changes.
TodoReply call(const TodoStore& store, Json args) {
  return todo_write(args, store);
}

TEST(TodoWrite, IdsAreNeverReused) {
  auto store = make_todo_store();
  EXPECT_EQ(call(store, {{"operation", "add"}, {"content", "a"}}).text, "已添加任务 1：a");
  EXPECT_EQ(call(store, {{"operation", "add"}, {"content", "b"}}).text, "已添加任务 2：b");
  EXPECT_EQ(call(store, {{"operation", "clear"}}).text, "任务清单已清空");
  // Content is kept exactly as given, spaces included. The new id is 3 because clear empties the
  // list but not the counter.
  auto third = call(store, {{"operation", "add"}, {"content", " c "}});
  EXPECT_TRUE(third.success);
  EXPECT_EQ(third.text, "已添加任务 3： c ");
  EXPECT_EQ(call(store, {{"operation", "list"}}).text, "任务清单（0/1 完成）：\n[ ] 3:  c ");
}

TEST(TodoWrite, LimitAndBlankContent) {
  auto store = make_todo_store();
  // Fifty adds fill the list. The 51st fails with the same text used for blank content.
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(call(store, {{"operation", "add"}, {"content", "t"}}).success);
  const std::string limit = "添加失败：内容为空或清单已达上限（50 项）";
  auto full = call(store, {{"operation", "add"}, {"content", "t"}});
  EXPECT_FALSE(full.success);
  EXPECT_EQ(full.text, limit);
  // Removing task 7 frees a slot, but the next add gets id 51, not 7.
  EXPECT_TRUE(call(store, {{"operation", "remove"}, {"id", "7"}}).success);
  EXPECT_EQ(call(store, {{"operation", "add"}, {"content", "t"}}).text, "已添加任务 51：t");
  // Content made only of spaces counts as blank even on a fresh, empty store.
  EXPECT_EQ(call(make_todo_store(), {{"operation", "add"}, {"content", "   "}}).text, limit);
}

TEST(TodoWrite, UpdateRemoveAndListing) {
  auto store = make_todo_store();
  call(store, {{"operation", "add"}, {"content", "a"}});
  EXPECT_EQ(call(store, {{"operation", "update"}, {"id", "1"}, {"content", "b"}}).text,
            "已更新任务 1：b");
  // Blank content on update fails with the not-found text, and the task keeps "b", as the later
  // listings show.
  auto blank = call(store, {{"operation", "update"}, {"id", "1"}, {"content", " "}});
  EXPECT_FALSE(blank.success);
  EXPECT_EQ(blank.text, "找不到任务 1（/todo 查看清单）");
  // The id is not trimmed, so " 1" matches no task and is echoed back with its space.
  EXPECT_EQ(call(store, {{"operation", "update"}, {"id", " 1"}, {"content", "c"}}).text,
            "找不到任务  1（/todo 查看清单）");
  EXPECT_EQ(call(store, {{"operation", "remove"}, {"id", "9"}}).text, "找不到任务 9");
  // No operation, a non-string one, and unknown words all list.
  for (Json args : {Json::object(), Json{{"operation", 5}}, Json{{"operation", "LIST"}}}) {
    auto r = call(store, args);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.text, "任务清单（0/1 完成）：\n[ ] 1: b");
  }
  EXPECT_EQ(call(store, {{"operation", "remove"}, {"id", "1"}}).text, "已删除任务 1");
  EXPECT_EQ(call(store, Json::object()).text, "任务清单为空");
}

TEST(TodoWrite, StatusSetsTheFlags) {
  auto store = make_todo_store();
  call(store, {{"operation", "add"}, {"content", "a"}});
  call(store, {{"operation", "add"}, {"content", "b"}});
  call(store, {{"operation", "add"}, {"content", "c"}});
  auto done = call(store, {{"operation", "update"}, {"id", "1"}, {"status", "completed"}});
  EXPECT_TRUE(done.success);
  // With no operation key, the id, status and content still take effect, and the reply is the full
  // list.
  auto going = call(store, {{"id", "2"}, {"status", "in_progress"}, {"content", "b2"}});
  // [x] marks completed, [▶] in progress and [ ] not started. Only completed tasks count toward
  // the done number, so 1/3 here.
  EXPECT_EQ(going.text, "任务清单（1/3 完成）：\n[x] 1: a\n[▶] 2: b2\n[ ] 3: c");
  auto back = call(store, {{"operation", "update"}, {"id", "1"}, {"status", "not_started"}});
  // Setting not_started clears the completed mark and the count drops to 0/3.
  EXPECT_EQ(back.text, "任务清单（0/3 完成）：\n[ ] 1: a\n[▶] 2: b2\n[ ] 3: c");
  auto missing = call(store, {{"operation", "update"}, {"id", "8"}, {"status", "completed"}});
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.text, "找不到任务 8（/todo 查看清单）");
  // An unknown status word for an existing task names the status, and changes nothing.
  auto bad = call(store, {{"operation", "update"}, {"id", "3"}, {"status", "finished"}});
  EXPECT_FALSE(bad.success);
  EXPECT_EQ(bad.text, "无效的状态 finished（可用：in_progress / completed / not_started）");
  auto listed = call(store, {});
  EXPECT_EQ(listed.text, "任务清单（0/3 完成）：\n[ ] 1: a\n[▶] 2: b2\n[ ] 3: c");
}

TEST(TodoStore, ClearKeepsTheCounter) {
  auto store = make_todo_store();
  call(store, {{"operation", "add"}, {"content", "a"}});
  clear_todo_items(store);
  EXPECT_TRUE(todo_items(store).empty());
  EXPECT_EQ(call(store, {{"operation", "add"}, {"content", "b"}}).text, "已添加任务 2：b");
}

}  // namespace
}  // namespace kavrin::tools

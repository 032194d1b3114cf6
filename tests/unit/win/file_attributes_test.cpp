// A file the model rewrites keeps its attributes, as the Linux build keeps the mode: a
// read-only or hidden file stays so after write_file and edit_file, with the new text.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.h"
#include "platform/win/win_util.h"
#include "support/test_util.h"
#include "tools/dispatch.h"

namespace kavrin::tools {
namespace {

namespace fs = std::filesystem;

TEST(WinFileAttributes, WriteAndEditKeepReadOnlyAndHidden) {
  struct Case {
    const char* name;
    DWORD attribute;
    ToolKind tool;
    base::Json args;
  };
  const Case cases[] = {
      {"read-only, write_file",
       FILE_ATTRIBUTE_READONLY,
       ToolKind::WriteFile,
       {{"path", "f.txt"}, {"content", "new text\n"}}},
      {"read-only, edit_file",
       FILE_ATTRIBUTE_READONLY,
       ToolKind::EditFile,
       {{"path", "f.txt"},
        {"edits", base::Json::array({{{"old_text", "old"}, {"new_text", "new"}}})}}},
      {"hidden, write_file",
       FILE_ATTRIBUTE_HIDDEN,
       ToolKind::WriteFile,
       {{"path", "f.txt"}, {"content", "new text\n"}}},
      {"hidden, edit_file",
       FILE_ATTRIBUTE_HIDDEN,
       ToolKind::EditFile,
       {{"path", "f.txt"},
        {"edits", base::Json::array({{{"old_text", "old"}, {"new_text", "new"}}})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const fs::path file = tmp.write("f.txt", "old text\n");
    ASSERT_TRUE(::SetFileAttributesW(file.c_str(), c.attribute));
    const fs::path work = fs::canonical(tmp.path());
    auto r = execute_tool(Tool::path_tool(c.tool, PathToolPayload{work, {}}), c.args, {});
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->success) << r->output;
    EXPECT_EQ(tmp.read("f.txt"), "new text\n");
    DWORD after = ::GetFileAttributesW(file.c_str());
    ASSERT_NE(after, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(after & c.attribute) << std::hex << after;
    // Windows deletes no read-only file: the folder's removal needs it writable.
    ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// Undo and redo write back the text with the mode they saved, which has no word for hidden or
// system: the file stays both, after each.
TEST(WinFileAttributes, UndoAndRedoKeepHiddenAndSystem) {
  constexpr DWORD kHiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  test::TempDir tmp;
  const fs::path file = tmp.write("f.txt", "old text\n");
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), kHiddenSystem));
  const fs::path work = fs::canonical(tmp.path());
  auto call = [&](ToolKind kind, const base::Json& args) {
    auto r = execute_tool(Tool::path_tool(kind, PathToolPayload{work, {}}), args, {});
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->success) << r->output;
  };
  call(ToolKind::EditFile,
       {{"path", "f.txt"},
        {"edits", base::Json::array({{{"old_text", "old"}, {"new_text", "new"}}})}});
  const struct {
    const char* step;
    ToolKind kind;
    const char* text;
  } steps[] = {{"undo", ToolKind::UndoLastEdit, "old text\n"},
               {"redo", ToolKind::RedoLastEdit, "new text\n"}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    call(s.kind, base::Json::object());
    EXPECT_EQ(tmp.read("f.txt"), s.text);
    DWORD after = ::GetFileAttributesW(file.c_str());
    ASSERT_NE(after, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(after & kHiddenSystem, kHiddenSystem) << std::hex << after;
  }
  ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace kavrin::tools

// The editor a file opens in when EDITOR names none.
#include "platform/default_editor.h"

#include <gtest/gtest.h>

#include "platform/build_target.h"

namespace kavrin::platform {
namespace {

TEST(DefaultEditor, NotepadOnWindowsElseTheSystemsEditor) {
  std::string editor = default_editor();
  if (kWindowsBuild)
    EXPECT_EQ(editor, "notepad");
  else
    EXPECT_TRUE(editor == "editor" || editor == "vi") << editor;
}

}  // namespace
}  // namespace kavrin::platform

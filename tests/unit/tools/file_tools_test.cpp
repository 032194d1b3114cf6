/*
 * Runs each file tool through execute_tool in a canonical temporary work dir and checks exact
 * outputs, refusals and the shared undo history. The FileTools fixture clears the undo manager
 * before each test and builds a path tool from the work dir and any attached roots. It offers
 * three views of a call: run gives the raw result, out the output of a formed result, and err the
 * error text of a call that fails. Results with success false are refusals the model reads, while
 * errors cover bad arguments and paths outside the roots. Later tests probe links, hard links,
 * pipes, descriptor limits and a folder swapped for a link mid-run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>

#include "platform/process.h"
#include "support/entry_exchanger.h"
#include "support/test_util.h"
#include "tools/dispatch.h"
#include "tools/list_directory.h"
#include "tools/path_ops.h"
#include "tools/undo_history.h"

namespace kavrin::tools {
namespace {

namespace fs = std::filesystem;
using base::Json;

class FileTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // undo_manager() is one history outside the fixture, so it is cleared first. work is canonical
    // so that paths built from it match the resolved paths in tool messages.
    undo_manager().clear();
    work = fs::canonical(tmp.path());
  }
  base::Result<ToolResult> run(ToolKind kind, Json args) {
    PathToolPayload p{work, attached};
    // Undo and redo take no path payload. Every other kind gets the work dir and the attached
    // roots.
    Tool t = kind == ToolKind::UndoLastEdit || kind == ToolKind::RedoLastEdit
                 ? Tool::plain(kind)
                 : Tool::path_tool(kind, p);
    return execute_tool(t, std::move(args), {});
  }
  // The output of a call that must form a result.
  std::string out(ToolKind kind, Json args, bool want_success = true) {
    auto r = run(kind, std::move(args));
    // An error comes back as text with an 'ERROR ' prefix, so a comparison fails visibly instead
    // of the test reading a missing value.
    if (!r.ok()) return "ERROR " + r.error().message();
    EXPECT_EQ(r->success, want_success) << r->output;
    return r->output;
  }
  std::string err(ToolKind kind, Json args) {
    auto r = run(kind, std::move(args));
    // The reverse case: a formed result comes back prefixed 'RESULT ' so a test expecting an error
    // shows what it got.
    if (r.ok()) return "RESULT " + r->output;
    return r.error().message();
  }
  void write(const std::string& rel, const std::string& content) { tmp.write(rel, content); }
  std::string read(const std::string& rel) { return tmp.read(rel); }

  test::TempDir tmp;
  fs::path work;
  // Roots besides work. Tests fill this before the call that needs them.
  std::vector<fs::path> attached;
};

TEST_F(FileTools, ReadFileCutAtFiftyThousandBytes) {
  std::string exact(49999, 'a');
  exact += '\n';
  write("exact.txt", exact);
  // Exactly 50000 bytes is not over the cut. The file is numbered as usual, and its final newline
  // adds no line.
  EXPECT_EQ(out(ToolKind::ReadFile, {{"path", "exact.txt"}}), "     1\t" + exact.substr(0, 49999));

  std::string over(50001, 'b');
  write("over.txt", over);
  // 50001 bytes are over the cut. The output is raw, without line numbers, followed by a note
  // giving the cut and the total.
  EXPECT_EQ(out(ToolKind::ReadFile, {{"path", "over.txt"}}),
            std::string(50000, 'b') + "\n\n[... file truncated at 50000 bytes, total 50001 bytes]");

  std::string wide;
  for (int i = 0; i < 20000; ++i) wide += "中";  // 60000 bytes
  write("wide.txt", wide);
  // 20000 three-byte characters make 60000 bytes. Past 50000 bytes the note appears, yet all 20000
  // characters come back, since the text is cut at 50000 characters.
  EXPECT_EQ(out(ToolKind::ReadFile, {{"path", "wide.txt"}}),
            wide + "\n\n[... file truncated at 50000 bytes, total 60000 bytes]");

  // Only the bytes the cut needs are read and checked; a character split by the read is no
  // error, and invalid bytes beyond it are never seen.
  std::string big;
  // 70000 three-byte characters are 210000 bytes, and the invalid byte after them makes 210001.
  // Only the first 50000 characters come back.
  for (int i = 0; i < 70000; ++i) big += "中";  // 210000 bytes
  big += "\xff";
  write("big.txt", big);
  std::string want;
  for (int i = 0; i < 50000; ++i) want += "中";
  EXPECT_EQ(out(ToolKind::ReadFile, {{"path", "big.txt"}}),
            want + "\n\n[... file truncated at 50000 bytes, total 210001 bytes]");
}

TEST_F(FileTools, ReadFileRefusals) {
  write("secret.txt", "s");
  write(".kavrinignore", "secret.txt\n");
  // A name in the ignore file is refused unless the call carries __kavrin_scoped as JSON true. The
  // string "true" does not count.
  EXPECT_EQ(out(ToolKind::ReadFile, {{"path", "secret.txt"}}, false),
            "Cannot read secret.txt: 文件在 .kavrinignore 中被忽略");
  EXPECT_EQ(out(ToolKind::ReadFile, {{"path", "secret.txt"}, {"__kavrin_scoped", true}}),
            "     1\ts");
  EXPECT_EQ(out(ToolKind::ReadFile, {{"path", "secret.txt"}, {"__kavrin_scoped", "true"}}, false),
            "Cannot read secret.txt: 文件在 .kavrinignore 中被忽略");
  // Bad arguments and paths outside the roots are call errors, not refusals.
  EXPECT_EQ(err(ToolKind::ReadFile, {{"path", "../x"}}), "Path traversal denied: ../x");
  EXPECT_EQ(err(ToolKind::ReadFile, Json::object()), "Missing 'path' argument");
  EXPECT_EQ(err(ToolKind::ReadFile, {{"path", 5}}), "Missing 'path' argument");
  EXPECT_EQ(err(ToolKind::ReadFile, Json::array()), "Missing 'path' argument");
  // A path of only spaces counts as empty.
  EXPECT_EQ(err(ToolKind::ReadFile, {{"path", "  "}}), "Empty path");

  test::TempDir outside;
  outside.write("o.txt", "outside");
  fs::create_symlink(outside.path() / "o.txt", work / "link.txt");
  // A link inside the work dir that leads outside is refused just as '../' is.
  EXPECT_EQ(err(ToolKind::ReadFile, {{"path", "link.txt"}}), "Path traversal denied: link.txt");

  fs::create_directory(work / "d");
  // A directory and a missing file are refusals with readable text. Invalid UTF-8, below, is a
  // call error.
  EXPECT_EQ(out(ToolKind::ReadFile, {{"path", "d"}}, false), "d is not a file");
  std::string missing = out(ToolKind::ReadFile, {{"path", "nope.txt"}}, false);
  EXPECT_EQ(missing, "Cannot read nope.txt: No such file or directory (os error 2)");
  write("bad.txt", "\xff\xfe");
  EXPECT_EQ(err(ToolKind::ReadFile, {{"path", "bad.txt"}}), "stream did not contain valid UTF-8");
  write("empty.txt", "");
  // An empty file gives empty output, not a numbered empty line.
  EXPECT_EQ(out(ToolKind::ReadFile, {{"path", "empty.txt"}}), "");
}

TEST_F(FileTools, ReadFileAppendsNestedRules) {
  write("src/CLAUDE.md", "use tabs");
  write("src/a.c", "int x;\n");
  // A rules file in src or a parent folder is appended after the numbered text, under a heading
  // that names the directory and then a heading for each file.
  EXPECT_EQ(out(ToolKind::ReadFile, {{"path", "src/a.c"}}),
            "     1\tint x;\n\n## 目录记忆（" + (work / "src").native() +
                " 及上级目录的 CLAUDE.md / AGENTS.md）\n\n## [" + (work / "src").native() +
                "/CLAUDE.md]\n\nuse tabs");
}

TEST_F(FileTools, ReadFileWithSenderClosesTheChannel) {
  write("a.txt", "x");
  auto [tx, rx] = base::make_channel<std::string>();
  ToolRunContext ctx;
  ctx.live_output = std::move(tx);
  auto r = execute_tool(Tool::path_tool(ToolKind::ReadFile, {work, {}}), {{"path", "a.txt"}},
                        std::move(ctx));
  ASSERT_TRUE(r.ok());
  // read_file sends nothing on the live-output channel and closes it, so recv returns nullopt
  // instead of blocking.
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST_F(FileTools, WriteFileCountsAndCreatesParents) {
  // The line count is the number of newlines, plus one for an unterminated tail. So 'a\nb' is 2
  // lines of 3 bytes, and empty content is 0 lines.
  EXPECT_EQ(out(ToolKind::WriteFile, {{"path", "e.txt"}, {"content", ""}}),
            "Wrote 0 lines (0 bytes) to e.txt");
  // The message keeps the path as given, spaces included, while the file lands at the trimmed path
  // with its missing parents made.
  EXPECT_EQ(out(ToolKind::WriteFile, {{"path", " a/b/c.txt "}, {"content", "a\nb\n"}}),
            "Wrote 2 lines (4 bytes) to  a/b/c.txt ");
  EXPECT_EQ(read("a/b/c.txt"), "a\nb\n");
  EXPECT_EQ(out(ToolKind::WriteFile, {{"path", "n.txt"}, {"content", "a\nb"}}),
            "Wrote 2 lines (3 bytes) to n.txt");
  EXPECT_EQ(err(ToolKind::WriteFile, {{"content", "x"}}), "Missing 'path' argument");
  EXPECT_EQ(err(ToolKind::WriteFile, {{"path", "x"}}), "Missing 'content' argument");
  // The scoped flag does not widen writes: an absolute path outside the roots is still refused.
  EXPECT_EQ(
      err(ToolKind::WriteFile, {{"path", "/etc/x"}, {"content", "x"}, {"__kavrin_scoped", true}}),
      "Path traversal denied: /etc/x");
}

TEST_F(FileTools, EditFileMessagesAndSizes) {
  write("f.txt", "alpha beta gamma\n");
  // Edits apply in order, each to the result of those before, so the second edit matches text the
  // first produced. 'beta' to 'beta2' adds 1 byte and 'beta2 g' to 'BETA G' removes 1, giving +0.
  // An edit whose old and new text are equal is skipped and not counted among the applied.
  EXPECT_EQ(out(ToolKind::EditFile, {{"path", "f.txt"},
                                     {"edits",
                                      {{{"old_text", "beta"}, {"new_text", "beta2"}},
                                       {{"old_text", "beta2 g"}, {"new_text", "BETA G"}},
                                       {{"old_text", "same"}, {"new_text", "same"}}}}}),
            "Applied 2 edit(s) to f.txt (+0 bytes):\n  Edit 0: \"\" → \"2\"\n"
            "  Edit 1: \"beta2 g\" → \"BETA G\"\n"
            "  Edit 2: skipped (old_text == new_text, no change)");
  EXPECT_EQ(read("f.txt"), "alpha BETA Gamma\n");
  // 'alpha ' to 'a' removes 5 bytes, and only the differing tail 'lpha ' is shown.
  EXPECT_EQ(out(ToolKind::EditFile,
                {{"path", "f.txt"}, {"edits", {{{"old_text", "alpha "}, {"new_text", "a"}}}}}),
            "Applied 1 edit(s) to f.txt (-5 bytes):\n  Edit 0: \"lpha \" → \"\"");
  EXPECT_EQ(out(ToolKind::EditFile,
                {{"path", "f.txt"}, {"edits", {{{"old_text", "aBETA"}, {"new_text", "xBETA"}}}}}),
            "Applied 1 edit(s) to f.txt (+0 bytes):\n  Edit 0: \"aBETA\" → \"xBETA\"");
  write("aaa.txt", "aaa");
  // 'aa' in 'aaa' counts as one match, because the overlapping match is not counted. The file
  // becomes 'ba'.
  EXPECT_EQ(out(ToolKind::EditFile,
                {{"path", "aaa.txt"}, {"edits", {{{"old_text", "aa"}, {"new_text", "b"}}}}}),
            "Applied 1 edit(s) to aaa.txt (-1 bytes):\n  Edit 0: \"aa\" → \"b\"");
  EXPECT_EQ(read("aaa.txt"), "ba");
  // An empty old_text matches at every gap. In the two-character 'ba' that is 3 places (before,
  // between and after), so the edit is refused. In the empty file there is one place, so the text
  // is inserted.
  EXPECT_EQ(out(ToolKind::EditFile,
                {{"path", "aaa.txt"}, {"edits", {{{"old_text", ""}, {"new_text", "z"}}}}}, false),
            "Edit 0 failed: 'old_text' matched 3 locations. Make old_text more specific (include "
            "more surrounding context) so it matches exactly one location.");
  write("empty.txt", "");
  EXPECT_EQ(out(ToolKind::EditFile,
                {{"path", "empty.txt"}, {"edits", {{{"old_text", ""}, {"new_text", "new"}}}}}),
            "Applied 1 edit(s) to empty.txt (+3 bytes):\n  Edit 0: inserted \"new\"");
  EXPECT_EQ(read("empty.txt"), "new");
  write("crlf.txt", "a\r\nb\r\n");
  // Line ends are not normalized, so 'a\nb' is not found in a CRLF file.
  EXPECT_EQ(
      out(ToolKind::EditFile,
          {{"path", "crlf.txt"}, {"edits", {{{"old_text", "a\nb"}, {"new_text", "x"}}}}}, false),
      "Edit 0 failed: 'old_text' not found in crlf.txt.\nThe file may have changed since you "
      "last read it. Re-read the file and try again.");
}

TEST_F(FileTools, EditFileFailingThirdEditChangesNothing) {
  write("f.txt", "one two three");
  auto before = undo_manager().undo_entries();
  // The third edit fails, so none of the three is written and the undo history is as before: edits
  // go through all together or not at all.
  EXPECT_EQ(out(ToolKind::EditFile,
                {{"path", "f.txt"},
                 {"edits",
                  {{{"old_text", "one"}, {"new_text", "1"}},
                   {{"old_text", "two"}, {"new_text", "2"}},
                   {{"old_text", "four"}, {"new_text", "4"}}}}},
                false)
                .rfind("Edit 2 failed: 'old_text' not found in f.txt.", 0),
            0u);
  EXPECT_EQ(read("f.txt"), "one two three");
  EXPECT_EQ(undo_manager().undo_entries(), before);
  // No-op edits only: success, nothing written or recorded.
  EXPECT_EQ(out(ToolKind::EditFile,
                {{"path", "f.txt"}, {"edits", {{{"old_text", "zz"}, {"new_text", "zz"}}}}}),
            "No changes applied to f.txt (all edits were no-ops).");
  EXPECT_TRUE(undo_manager().undo_entries().empty());
}

TEST_F(FileTools, EditFileArgumentOrder) {
  Json edit = {{"old_text", "a"}, {"new_text", "b"}};
  // Checks run in order: the path argument, the edits array, an empty array, then the 20-edit cap.
  // All of them come before the path is resolved, which is why '../f' and a missing file get these
  // messages here.
  EXPECT_EQ(err(ToolKind::EditFile, {{"edits", Json::array()}}), "Missing 'path' argument");
  EXPECT_EQ(err(ToolKind::EditFile, {{"path", "f"}}), "Missing 'edits' array");
  EXPECT_EQ(err(ToolKind::EditFile, {{"path", "f"}, {"edits", "x"}}), "Missing 'edits' array");
  EXPECT_EQ(out(ToolKind::EditFile, {{"path", "../f"}, {"edits", Json::array()}}, false),
            "No edits provided.");
  Json many = Json::array();
  for (int i = 0; i < 21; ++i) many.push_back(edit);
  EXPECT_EQ(out(ToolKind::EditFile, {{"path", "missing"}, {"edits", many}}, false),
            "Too many edits (21) — maximum is 20 per call.");
  // Next the path is resolved, then the file is read, and only after that is each edit's content
  // checked.
  EXPECT_EQ(err(ToolKind::EditFile, {{"path", "../f"}, {"edits", {edit}}}),
            "Path traversal denied: ../f");
  EXPECT_EQ(out(ToolKind::EditFile, {{"path", "missing"}, {"edits", {5}}}, false),
            "Cannot read missing: No such file or directory (os error 2)");
  write("f", "a");
  EXPECT_EQ(err(ToolKind::EditFile, {{"path", "f"}, {"edits", {5}}}), "Edit 0: missing 'old_text'");
  EXPECT_EQ(err(ToolKind::EditFile, {{"path", "f"}, {"edits", {edit, {{"old_text", "x"}}}}}),
            "Edit 1: missing 'new_text'");
  // 21 edits less one is 20: one real edit and nineteen no-ops. No-ops count toward the cap, and
  // 20 is allowed.
  many.erase(many.begin());
  many[0] = {{"old_text", "a"}, {"new_text", "b"}};
  for (size_t i = 1; i < many.size(); ++i) many[i] = {{"old_text", "q"}, {"new_text", "q"}};
  EXPECT_TRUE(run(ToolKind::EditFile, {{"path", "f"}, {"edits", many}})->success);
}

TEST_F(FileTools, WriteEditDeleteThenUndoThreeTimesThenRedo) {
  write("keep.txt", "original\n");
  // Write, edit and delete each add one undo entry. Undo walks them back newest first, and redo
  // walks forward again.
  EXPECT_TRUE(run(ToolKind::WriteFile, {{"path", "keep.txt"}, {"content", "written\n"}})->success);
  EXPECT_TRUE(
      run(ToolKind::EditFile,
          {{"path", "keep.txt"}, {"edits", {{{"old_text", "written"}, {"new_text", "edited"}}}}})
          ->success);
  EXPECT_EQ(out(ToolKind::DeletePath, {{"path", "keep.txt"}}), "Deleted file: keep.txt");
  std::string p = (work / "keep.txt").native();
  // The delete kept the file's content, so undo brings back the edited text.
  EXPECT_EQ(out(ToolKind::UndoLastEdit, Json::object()), "Restored deleted file: " + p);
  EXPECT_EQ(read("keep.txt"), "edited\n");
  EXPECT_EQ(out(ToolKind::UndoLastEdit, Json::object()), "Reverted changes to: " + p);
  EXPECT_EQ(read("keep.txt"), "written\n");
  EXPECT_EQ(out(ToolKind::UndoLastEdit, Json::object()), "Reverted changes to: " + p);
  EXPECT_EQ(read("keep.txt"), "original\n");
  // At either end of the history, undo and redo are refusals, not errors.
  EXPECT_EQ(out(ToolKind::UndoLastEdit, Json::object(), false), "Undo failed: Nothing to undo");
  EXPECT_EQ(out(ToolKind::RedoLastEdit, Json::object()), "Redone changes to: " + p);
  EXPECT_EQ(read("keep.txt"), "written\n");
  EXPECT_EQ(out(ToolKind::RedoLastEdit, Json::object()), "Redone changes to: " + p);
  EXPECT_EQ(out(ToolKind::RedoLastEdit, Json::object()), "Redone deletion of: " + p);
  EXPECT_FALSE(fs::exists(work / "keep.txt"));
  EXPECT_EQ(out(ToolKind::RedoLastEdit, Json::object(), false), "Redo failed: Nothing to redo");

  // A created file is removed by undo; a turn marker plus undo_turn rolls back one turn.
  push_turn_marker();
  EXPECT_TRUE(run(ToolKind::WriteFile, {{"path", "new.txt"}, {"content", "n"}})->success);
  EXPECT_TRUE(run(ToolKind::WriteFile, {{"path", "x/y.txt"}, {"content", "y"}})->success);
  // undo_turn reverts every entry since the last turn marker. Here both entries are files the
  // writes created, so both files are removed.
  auto turn = undo_turn();
  ASSERT_TRUE(turn.ok());
  EXPECT_EQ(turn->reverted.size(), 2u);
  EXPECT_TRUE(turn->failed.empty());
  EXPECT_FALSE(fs::exists(work / "new.txt"));
  EXPECT_FALSE(fs::exists(work / "x/y.txt"));
}

TEST_F(FileTools, OverwritingABinaryFileThenUndoRestoresItsBytes) {
  std::string bytes("\x89PNG\r\n\x1a\n\x00\xff", 10);
  write("img.png", bytes);
  // The overwritten bytes are not valid UTF-8 and include a NUL, yet undo writes them back
  // exactly.
  EXPECT_TRUE(run(ToolKind::WriteFile, {{"path", "img.png"}, {"content", "text"}})->success);
  EXPECT_TRUE(run(ToolKind::UndoLastEdit, Json::object())->success);
  EXPECT_EQ(read("img.png"), bytes);
}

TEST_F(FileTools, DeletedDirectoryIsNotRestoredAndNothingIsDestroyed) {
  write("d/a.txt", "a");
  // Deleting a directory keeps no content, so its undo entry can only fail. The failed undo leaves
  // the history empty, and a second delete finds nothing.
  EXPECT_EQ(out(ToolKind::DeletePath, {{"path", "d"}}), "Deleted directory: d");
  EXPECT_FALSE(fs::exists(work / "d"));
  EXPECT_EQ(out(ToolKind::UndoLastEdit, Json::object(), false),
            "Undo failed: 无法恢复：" + (work / "d").native() + " 删除前的内容未保存");
  EXPECT_EQ(out(ToolKind::DeletePath, {{"path", "d"}}, false), "Path does not exist: d");
  EXPECT_TRUE(undo_manager().undo_entries().empty());
}

TEST_F(FileTools, DeletingALinkRemovesOnlyTheLink) {
  write("target/f.txt", "f");
  fs::create_directory_symlink(work / "target", work / "alias");
  // Deleting a link to a directory removes only the link, reported as a directory. The target's
  // files are left.
  EXPECT_EQ(out(ToolKind::DeletePath, {{"path", "alias"}}), "Deleted directory: alias");
  EXPECT_EQ(read("target/f.txt"), "f");
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / "alias")));
}

TEST_F(FileTools, ARootIsNeverDeleted) {
  test::TempDir extra;
  // The attached root is canonical, so its spelling matches the path passed in.
  attached = {fs::canonical(extra.path())};
  write("d/a.txt", "a");
  extra.write("e.txt", "e");
  for (const std::string& path :
       {std::string("."), std::string("d/.."), work.native() + "/", attached[0].native()}) {
    EXPECT_EQ(out(ToolKind::DeletePath, {{"path", path}}, false),
              "Cannot delete a root directory: " + path);
  }
  EXPECT_EQ(read("d/a.txt"), "a");
  EXPECT_EQ(extra.read("e.txt"), "e");
  EXPECT_TRUE(undo_manager().undo_entries().empty());
  // A link to a root is only a link.
  fs::create_directory_symlink(work, work / "self");
  // A link to the work dir is removed as a plain link, and the files under the root are left.
  EXPECT_EQ(out(ToolKind::DeletePath, {{"path", "self"}}), "Deleted directory: self");
  EXPECT_EQ(read("d/a.txt"), "a");
}

TEST_F(FileTools, APathHoldingNulIsRefusedBeforeAnyFileIsTouched) {
  write("d/n", "kept");
  // Six bytes with a NUL inside. Read as a C string this would end at 'd/n', an existing file, so
  // every tool must refuse before touching the disk.
  const std::string path("d/n\0ul", 6);
  EXPECT_EQ(err(ToolKind::WriteFile, {{"path", path}, {"content", "x"}}),
            "Path contains a NUL byte: " + path);
  EXPECT_EQ(err(ToolKind::DeletePath, {{"path", path}}), "Path contains a NUL byte: " + path);
  EXPECT_EQ(err(ToolKind::ReadFile, {{"path", path}, {"__kavrin_scoped", true}}),
            "Path contains a NUL byte: " + path);
  EXPECT_EQ(read("d/n"), "kept");
  EXPECT_TRUE(undo_manager().undo_entries().empty());
}

TEST_F(FileTools, CreateDirectory) {
  // Missing parents are made. An existing path is refused, whether file or folder, and creating
  // directories records no undo entry.
  EXPECT_EQ(out(ToolKind::CreateDirectory, {{"path", "a/b/c"}}), "Created directory: a/b/c");
  EXPECT_TRUE(fs::is_directory(work / "a/b/c"));
  EXPECT_EQ(out(ToolKind::CreateDirectory, {{"path", "a/b"}}, false), "Path already exists: a/b");
  write("f", "");
  EXPECT_EQ(out(ToolKind::CreateDirectory, {{"path", "f"}}, false), "Path already exists: f");
  EXPECT_EQ(err(ToolKind::CreateDirectory, {{"path", 1}}), "Missing 'path' argument");
  EXPECT_TRUE(undo_manager().undo_entries().empty());
}

TEST_F(FileTools, CopyPath) {
  write("src/a.txt", "a");
  write("src/sub/b.txt", "b");
  write("dst/a.txt", "old");
  write("dst/keep.txt", "k");
  // A folder copy merges into an existing destination: same-named files are replaced, other files
  // are kept and subfolders are made.
  EXPECT_EQ(out(ToolKind::CopyPath, {{"source_path", "src"}, {"destination_path", "dst"}}),
            "Copied directory: src -> dst");
  EXPECT_EQ(read("dst/a.txt"), "a");
  EXPECT_EQ(read("dst/sub/b.txt"), "b");
  EXPECT_EQ(read("dst/keep.txt"), "k");
  EXPECT_EQ(
      out(ToolKind::CopyPath, {{"source_path", "src/a.txt"}, {"destination_path", "n/e/w.txt"}}),
      "Copied file: src/a.txt -> n/e/w.txt");
  EXPECT_EQ(read("n/e/w.txt"), "a");
  EXPECT_EQ(out(ToolKind::CopyPath, {{"source_path", "nope"}, {"destination_path", "x"}}, false),
            "Source does not exist: nope");
  // Copying a folder into itself or onto itself is refused before anything is written.
  EXPECT_EQ(
      out(ToolKind::CopyPath, {{"source_path", "src"}, {"destination_path", "src/inner"}}, false),
      "Cannot copy a directory into itself: src/inner");
  EXPECT_EQ(out(ToolKind::CopyPath, {{"source_path", "src"}, {"destination_path", "src"}}, false),
            "Cannot copy a directory into itself: src");
  EXPECT_EQ(err(ToolKind::CopyPath, {{"source_path", "src"}, {"destination_path", "../out"}}),
            "Path traversal denied: ../out");
  EXPECT_EQ(err(ToolKind::CopyPath, {{"destination_path", "x"}}), "Missing 'source_path' argument");
  EXPECT_EQ(err(ToolKind::CopyPath, {{"source_path", "x"}}), "Missing 'destination_path' argument");
  // The one file the copies replaced is on record, and comes back.
  ASSERT_EQ(undo_manager().undo_entries().size(), 1u);
  // Only files that were replaced are recorded. Here that is just dst/a.txt, and undo brings back
  // its old text.
  EXPECT_EQ(out(ToolKind::UndoLastEdit, Json::object()),
            "Reverted changes to: " + (work / "dst/a.txt").native());
  EXPECT_EQ(read("dst/a.txt"), "old");
}

TEST_F(FileTools, CopyReplacingAFileIsOnRecordAndCanBeUndone) {
  write("empty.c", "");
  write("src/main.c", "int main;\n");
  write("tree/src/main.c", "tree");
  write("tree/new.c", "n");
  // Lists the existing files a copy would overwrite, without copying anything. A file copied onto
  // a file gives that file. Merging tree into '.' gives src/main.c, because tree/src/main.c meets
  // it. tree/new.c has no match.
  EXPECT_EQ(copy_call_replaces({{"source_path", "empty.c"}, {"destination_path", "src/main.c"}},
                               PathToolPayload{work, {}}),
            std::vector<fs::path>{work / "src/main.c"});
  EXPECT_EQ(copy_call_replaces({{"source_path", "tree"}, {"destination_path", "."}},
                               PathToolPayload{work, {}}),
            std::vector<fs::path>{work / "src/main.c"});
  EXPECT_TRUE(copy_call_replaces({{"source_path", "empty.c"}, {"destination_path", "x.c"}},
                                 PathToolPayload{work, {}})
                  .empty());
  // The empty source still replaces the file, and undo brings back its old text.
  out(ToolKind::CopyPath, {{"source_path", "empty.c"}, {"destination_path", "src/main.c"}});
  EXPECT_EQ(read("src/main.c"), "");
  EXPECT_EQ(out(ToolKind::UndoLastEdit, Json::object()),
            "Reverted changes to: " + (work / "src/main.c").native());
  EXPECT_EQ(read("src/main.c"), "int main;\n");
}

// However the destination names the source (the same path, another spelling, a link to it, a
// hard link of it), the copy is refused before anything is written, and the file stays whole.
TEST_F(FileTools, CopyOntoItsOwnFileIsRefusedAndLeavesItWhole) {
  write("e.txt", "e text");
  write("a.txt", "a text");
  write("sub/keep", "");
  write("b.txt", "b text");
  // l.txt is a relative link to a.txt, and h.txt is a hard link of b.txt, so each pair names one
  // file.
  fs::create_symlink("a.txt", work / "l.txt");
  fs::create_hard_link(work / "b.txt", work / "h.txt");
  struct Case {
    const char* src;
    const char* dst;
    const char* file;
    const char* text;
  } cases[] = {
      {"e.txt", "e.txt", "e.txt", "e text"}, {"./a.txt", "sub/../a.txt", "a.txt", "a text"},
      {"a.txt", "l.txt", "a.txt", "a text"}, {"l.txt", "a.txt", "a.txt", "a text"},
      {"b.txt", "h.txt", "b.txt", "b text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.src) + " -> " + c.dst);
    EXPECT_EQ(err(ToolKind::CopyPath, {{"source_path", c.src}, {"destination_path", c.dst}}),
              std::string(c.src) + " and " + c.dst + " are the same file; nothing was copied");
    EXPECT_EQ(read(c.file), c.text);
  }
  // The refused copies left the link and the second hard link in place.
  EXPECT_TRUE(fs::is_symlink(work / "l.txt"));
  EXPECT_EQ(fs::hard_link_count(work / "h.txt"), 2u);
  EXPECT_TRUE(undo_manager().undo_entries().empty());
}

// In a folder copy, an entry of the destination that is the source's own file (a link or a hard
// link back to it) is left whole and named; the rest is copied.
TEST_F(FileTools, FolderCopyLeavesAndNamesEntriesThatAreTheirOwnSource) {
  write("d1/c.txt", "c text");
  write("d1/h.txt", "h text");
  write("d1/new.txt", "new");
  fs::create_directories(work / "d2");
  // Seen from d2, '../d1/c.txt' leads back to the source file, so copying onto it would read and
  // write the same file.
  fs::create_symlink("../d1/c.txt", work / "d2/c.txt");
  fs::create_hard_link(work / "d1/h.txt", work / "d2/h.txt");
  const std::string said =
      out(ToolKind::CopyPath, {{"source_path", "d1"}, {"destination_path", "d2"}});
  EXPECT_THAT(said, ::testing::StartsWith(
                        "Copied directory: d1 -> d2\nNot copied (each is the same file as its "
                        "source, so copying would empty it): "));
  EXPECT_THAT(said, ::testing::HasSubstr("d2/c.txt"));
  EXPECT_THAT(said, ::testing::HasSubstr("d2/h.txt"));
  EXPECT_EQ(read("d1/c.txt"), "c text");
  EXPECT_EQ(read("d1/h.txt"), "h text");
  // Entries that are not their own source are still copied.
  EXPECT_EQ(read("d2/new.txt"), "new");
  EXPECT_TRUE(fs::is_symlink(work / "d2/c.txt"));
}

// A file's copy is written beside its place and renamed over it: no temporary file stays, the
// copy has the source's permission bits, and a hard link of the old destination keeps the old
// text (the destination is replaced, not rewritten in place).
TEST_F(FileTools, CopyReplacesTheDestinationWholeAndLeavesNoTemporaryFile) {
  write("src.txt", "new text");
  // The source's read-only bits must carry over to the copy.
  fs::permissions(work / "src.txt", fs::perms::owner_read | fs::perms::group_read);
  write("dst/dst.txt", "old text");
  fs::create_hard_link(work / "dst/dst.txt", work / "other.txt");
  EXPECT_THAT(
      out(ToolKind::CopyPath, {{"source_path", "src.txt"}, {"destination_path", "dst/dst.txt"}}),
      ::testing::StartsWith("Copied file: src.txt -> dst/dst.txt"));
  EXPECT_EQ(read("dst/dst.txt"), "new text");
  EXPECT_EQ(read("other.txt"), "old text");
  EXPECT_EQ(fs::status(work / "dst/dst.txt").permissions(),
            fs::perms::owner_read | fs::perms::group_read);
  // Only dst.txt remains in the folder, so no temporary file was left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(work / "dst"))
    names.push_back(e.path().filename().native());
  EXPECT_EQ(names, std::vector<std::string>{"dst.txt"});
}

// A link into an added root is followed to the file itself at either end, checked against the
// root that holds that file, as edit_file does.
TEST_F(FileTools, CopyFromAndToALinkIntoAnAddedRoot) {
  test::TempDir r2;
  r2.write("shared.txt", "shared");
  attached.push_back(r2.path());
  // The link in the work dir leads to a file in the added root r2.
  fs::create_symlink(r2.path() / "shared.txt", work / "shared_link.txt");
  EXPECT_EQ(out(ToolKind::CopyPath,
                {{"source_path", "shared_link.txt"}, {"destination_path", "copy.txt"}}),
            "Copied file: shared_link.txt -> copy.txt");
  EXPECT_EQ(read("copy.txt"), "shared");
  write("mine.txt", "mine");
  EXPECT_THAT(out(ToolKind::CopyPath,
                  {{"source_path", "mine.txt"}, {"destination_path", "shared_link.txt"}}),
              ::testing::StartsWith("Copied file: mine.txt -> shared_link.txt"));
  // The copy wrote through the link into r2's file and left the link in place.
  EXPECT_EQ(r2.read("shared.txt"), "mine");
  EXPECT_TRUE(fs::is_symlink(work / "shared_link.txt"));
}

// A folder copy holds only the folders near where it works open: a tree far deeper than the
// descriptors allowed is copied whole, each folder let go on the way down taken up again.
TEST_F(FileTools, DeepFolderCopyHoldsFewDescriptors) {
  // 600 nested levels are far more than the 128-descriptor limit set below. The copy can finish
  // only if it does not keep one descriptor open per level.
  constexpr int kLevels = 600;
  std::string rel = "deep";
  for (int i = 0; i < kLevels; ++i) rel += "/d";
  write(rel + "/leaf.txt", "leaf");
  write("deep/top.txt", "top");
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 128;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto r = run(ToolKind::CopyPath, {{"source_path", "deep"}, {"destination_path", "copy"}});
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->output, "Copied directory: deep -> copy");
  // substr(4) drops 'deep', leaving the same chain of 600 'd' folders under copy.
  EXPECT_EQ(read("copy" + rel.substr(4) + "/leaf.txt"), "leaf");
  EXPECT_EQ(read("copy/top.txt"), "top");
}

TEST_F(FileTools, WriteIntoADirectoryNamesThePathGiven) {
  fs::create_directories(work / "d");
  // Writing onto a directory is a call error carrying the OS text, and it records no undo entry.
  EXPECT_EQ(err(ToolKind::WriteFile, {{"path", "d"}, {"content", "x"}}),
            "Cannot write d: Is a directory (os error 21)");
  EXPECT_TRUE(undo_manager().undo_entries().empty());
}

TEST_F(FileTools, OutwardAndDanglingLinksAreDeletedWithoutReadingWhereTheyLead) {
  test::TempDir outside;
  outside.write("secret", "s");
  fs::create_symlink(outside.path() / "secret", work / "out");
  fs::create_symlink(work / "missing", work / "dangling");
  // Links are deleted as files without being followed: both the outward link and the dangling one
  // go, and the outside file stays.
  EXPECT_EQ(out(ToolKind::DeletePath, {{"path", "out"}}), "Deleted file: out");
  EXPECT_EQ(out(ToolKind::DeletePath, {{"path", "./dangling"}}), "Deleted file: ./dangling");
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / "out")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / "dangling")));
  EXPECT_EQ(outside.read("secret"), "s");
  // On record without content: undo never writes the outside bytes into the work dir.
  EXPECT_EQ(out(ToolKind::UndoLastEdit, Json::object(), false),
            "Undo failed: 无法恢复：" + (work / "dangling").native() + " 删除前的内容未保存");
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / "dangling")));
  // A link in a directory outside the roots stays out of reach.
  fs::create_symlink(outside.path(), work / "od");
  // A path through a link to an outside folder is refused as traversal, even for delete.
  EXPECT_EQ(err(ToolKind::DeletePath, {{"path", "od/secret"}}), "Path traversal denied: od/secret");
}

TEST_F(FileTools, CopyKeepsInsideLinksAsLinksAndSkipsOutsideOnes) {
  test::TempDir outside;
  outside.write("secret", "s");
  write("src/real.txt", "r");
  fs::create_symlink("real.txt", work / "src/inner_link");
  fs::create_symlink(outside.path() / "secret", work / "src/outer_link");
  EXPECT_TRUE(
      run(ToolKind::CopyPath, {{"source_path", "src"}, {"destination_path", "dst"}})->success);
  // An inside link is copied as a link with its original relative text. The outward link is left
  // out.
  EXPECT_TRUE(fs::is_symlink(work / "dst/inner_link"));
  EXPECT_EQ(fs::read_symlink(work / "dst/inner_link"), "real.txt");
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / "dst/outer_link")));

  // Links already in the destination are not written through to the outside.
  write("src2/f.txt", "inside");
  write("src2/sub/g.txt", "inside");
  fs::create_directories(work / "dst2");
  fs::create_symlink(outside.path() / "secret", work / "dst2/f.txt");
  // A link already in the destination that leads outside makes the copy fail instead of writing
  // through it.
  auto r = run(ToolKind::CopyPath, {{"source_path", "src2"}, {"destination_path", "dst2"}});
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(outside.read("secret"), "s");
  fs::remove(work / "dst2/f.txt");
  // The same holds for a destination subfolder that is a link to an outside folder.
  fs::create_directory_symlink(outside.path(), work / "dst2/sub");
  EXPECT_FALSE(
      run(ToolKind::CopyPath, {{"source_path", "src2"}, {"destination_path", "dst2"}}).ok());
  EXPECT_FALSE(fs::exists(outside.path() / "g.txt"));
}

// A link is made beside its place and renamed over what stands there: a file at the target stays
// until the link can replace it, and stays for good when the link cannot be put there (from the
// copy's place this relative link would lead out of the work dir). A copy that stops halfway
// says so.
TEST_F(FileTools, CopyOfALinkKeepsWhatStandsAtTheTargetUntilTheLinkReplacesIt) {
  write("deep/src/real.txt", "r");
  fs::create_symlink("real.txt", work / "deep/src/near");
  fs::create_directories(work / "shared");
  // From deep/src, '../../shared' stays in the work dir, but from dst it leads out. So that link
  // is not copied and the old dst/far stays.
  fs::create_directory_symlink("../../shared", work / "deep/src/far");
  write("dst/near", "old near");
  write("dst/far", "old far");
  EXPECT_EQ(out(ToolKind::CopyPath, {{"source_path", "deep/src"}, {"destination_path", "dst"}}),
            "Copied directory: deep/src -> dst\n"
            "Links not copied (from the copy they would lead outside the workspace): dst/far");
  EXPECT_EQ(fs::read_symlink(work / "dst/near"), "real.txt");
  EXPECT_EQ(read("dst/far"), "old far");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(work / "dst"))
    names.push_back(e.path().filename().native());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"far", "near", "real.txt"}));
  // The file the link replaced comes back.
  ASSERT_EQ(undo_manager().undo_entries().size(), 1u);
  out(ToolKind::UndoLastEdit, Json::object());
  EXPECT_EQ(read("dst/near"), "old near");

  test::TempDir outside;
  outside.write("secret", "s");
  write("half/a.txt", "a");
  fs::create_directories(work / "half-copy");
  // The destination already holds an outward link where a.txt would go. The copy stops with a call
  // error saying nothing was copied, and the outside file is untouched.
  fs::create_symlink(outside.path() / "secret", work / "half-copy/a.txt");
  const std::string said =
      err(ToolKind::CopyPath, {{"source_path", "half"}, {"destination_path", "half-copy"}});
  EXPECT_THAT(said,
              ::testing::StartsWith("Could not copy half -> half-copy: Path traversal denied: "));
  EXPECT_THAT(said, ::testing::EndsWith("; nothing was copied"));
  EXPECT_EQ(outside.read("secret"), "s");
}

TEST_F(FileTools, ListDirectory) {
  EXPECT_EQ(out(ToolKind::ListDirectory, Json::object()), "./ (empty)");
  fs::create_directories(work / "Zeta");
  fs::create_directories(work / "alpha");
  write("b.txt", std::string(1023, 'x'));
  write("a.bin", std::string(1536, 'x'));
  // Folders are listed before files, each group sorted byte-wise, so 'Zeta' comes before 'alpha'.
  // 1536 bytes is shown as 1.5 KB, and 1023 stays in bytes.
  EXPECT_EQ(out(ToolKind::ListDirectory, {{"path", "  "}}),
            "./\n[dir] Zeta \n[dir] alpha \n[file] a.bin (1.5 KB)\n[file] b.txt (1023 B)");
  // The ignore file hides itself as well as *.bin, so two entries are counted as ignored.
  write(".kavrinignore", "*.bin\n.kavrinignore\n");
  EXPECT_EQ(out(ToolKind::ListDirectory, {{"path", "."}}),
            "./\n[dir] Zeta \n[dir] alpha \n[file] b.txt (1023 B)\n... 2 项被 .kavrinignore 忽略");
  write("only/x.bin", "");
  // A folder whose only entry is ignored shows as empty, plus the ignored count.
  EXPECT_EQ(out(ToolKind::ListDirectory, {{"path", "only"}}),
            "only/ (empty)\n... 1 项被 .kavrinignore 忽略");
  EXPECT_EQ(err(ToolKind::ListDirectory, {{"path", "../"}}), "Path traversal denied: ../");
  // Listing a file is a refusal carrying the OS text, not a call error.
  EXPECT_EQ(out(ToolKind::ListDirectory, {{"path", "b.txt"}}, false),
            "Cannot list directory: Not a directory (os error 20)");
}

TEST_F(FileTools, ListDirectoryTruncationOnlyWhenSomethingIsLeftOut) {
  for (int i = 0; i < 100; ++i) write("d/f" + std::to_string(1000 + i), "");
  std::string listing = out(ToolKind::ListDirectory, {{"path", "d"}});
  // 100 entries list whole: the header's newline plus 99 between entries makes 100.
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 100);
  EXPECT_EQ(listing.find("truncated"), std::string::npos);
  write("d/f9999", "");
  listing = out(ToolKind::ListDirectory, {{"path", "d"}});
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 101);
  // A 101st entry puts a truncation note right after the header. 100 entries are still listed, so
  // the output has 101 newlines.
  EXPECT_EQ(listing.rfind("d/\n... truncated at 100 entries\n[file] f", 0), 0u);
}

TEST_F(FileTools, ListDirectoryAttachedAndScopedAndLinks) {
  test::TempDir extra;
  fs::path data = fs::canonical(extra.path());
  extra.write("x.csv", "1");
  // An outside folder is traversal unless the call is scoped or the folder is attached. Then the
  // header is its absolute path.
  EXPECT_EQ(err(ToolKind::ListDirectory, {{"path", data.native()}}),
            "Path traversal denied: " + data.native());
  EXPECT_EQ(out(ToolKind::ListDirectory, {{"path", data.native()}, {"__kavrin_scoped", true}}),
            data.native() + "/\n[file] x.csv (1 B)");
  attached.push_back(data);
  EXPECT_EQ(out(ToolKind::ListDirectory, {{"path", data.native()}}),
            data.native() + "/\n[file] x.csv (1 B)");
  attached.clear();
  // This link leads into a folder that is no longer attached, so it is left out. The link to the
  // inside file is listed with its target's size.
  fs::create_symlink(data / "x.csv", work / "out_link");
  write("in.txt", "abc");
  fs::create_symlink(work / "in.txt", work / "in_link");
  EXPECT_EQ(out(ToolKind::ListDirectory, Json::object()),
            "./\n[file] in.txt (3 B)\n[file] in_link (3 B)");
}

// Every entry is listed: a link that leads nowhere (its target missing, a loop of links)
// shows as a broken link, whatever its text names; one that leads out of the roots stays out.
TEST_F(FileTools, ListDirectoryShowsBrokenLinks) {
  test::TempDir extra;
  write("d/a.txt", "abc");
  fs::create_symlink("gone.txt", work / "d/dangling");
  fs::create_symlink(extra.path() / "gone.txt", work / "d/dangling_out");
  fs::create_symlink("loop", work / "d/loop");
  // out_dir leads outside the roots and is omitted. dangling_out names an outside path but, with
  // its target missing, shows as broken.
  fs::create_directory_symlink(extra.path(), work / "d/out_dir");
  EXPECT_EQ(out(ToolKind::ListDirectory, {{"path", "d"}}),
            "d/\n[file] a.txt (3 B)\n[file] dangling (broken link)\n[file] dangling_out (broken "
            "link)\n[file] loop (broken link)");
}

// A folder of the work dir is exchanged with a link to a folder outside, again and again,
// while the model reads and writes a file in it: no read returns the outside file, nothing is
// written there, and no temporary file is left there; the reads and writes that fall inside
// still go through.
TEST_F(FileTools, AFolderSwappedForALinkNeverLeadsAReadOrWriteOutside) {
  test::TempDir outside;
  write("d/f.txt", "inside");
  outside.write("d/f.txt", "secret");
  fs::create_directory_symlink(outside / "d", outside / "swap");
  test::EntryExchanger swapper(work / "d", outside / "swap");
  int inside_reads = 0, outside_reads = 0, writes = 0;
  // Runs at least 250 rounds and keeps going until 100 exchanges have happened, so reads and
  // writes really meet the swap.
  for (int i = 0; i < 250 || swapper.exchanges() < 100; ++i) {
    auto r = run(ToolKind::ReadFile, {{"path", "d/f.txt"}});
    if (r.ok() && r->output.find("inside") != std::string::npos) ++inside_reads;
    if (r.ok() && r->output.find("secret") != std::string::npos) ++outside_reads;
    auto w = run(ToolKind::WriteFile, {{"path", "d/w.txt"}, {"content", "written"}});
    if (w.ok() && w->success) ++writes;
  }
  swapper.stop();
  EXPECT_EQ(outside_reads, 0) << "reads of the outside file, " << inside_reads << " inside";
  std::vector<std::string> there;
  for (const auto& e : fs::directory_iterator(outside / "d"))
    there.push_back(e.path().filename().string());
  EXPECT_EQ(there, std::vector<std::string>{"f.txt"}) << writes << " writes went through";
  EXPECT_EQ(test::read_file(outside / "d/f.txt"), "secret");
  // Both counts above zero show that the tools still read and write normally during the swaps.
  EXPECT_GT(inside_reads, 0) << "no read of the inside file went through";
  EXPECT_GT(writes, 0) << "no write went through";
}

TEST_F(FileTools, PipesAreNeverOpened) {
  // A FIFO with no writer would block an open for reading. Read and edit refuse it, a folder copy
  // skips it, a direct copy fails, and delete removes it.
  auto made =
      platform::run_capture({{"mkfifo", (work / "pipe").native()}}, std::chrono::seconds(10));
  ASSERT_TRUE(made.ok() && made->outcome.status.success());
  EXPECT_EQ(out(ToolKind::ReadFile, {{"path", "pipe"}}, false), "pipe is not a file");
  EXPECT_EQ(out(ToolKind::EditFile,
                {{"path", "pipe"}, {"edits", {{{"old_text", "a"}, {"new_text", "b"}}}}}, false),
            "Cannot read pipe: not a regular file");
  write("d/f.txt", "f");
  fs::rename(work / "pipe", work / "d/pipe");
  EXPECT_TRUE(run(ToolKind::CopyPath, {{"source_path", "d"}, {"destination_path", "e"}})->success);
  EXPECT_EQ(read("e/f.txt"), "f");
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / "e/pipe")));
  EXPECT_FALSE(
      run(ToolKind::CopyPath, {{"source_path", "d/pipe"}, {"destination_path", "p2"}}).ok());
  EXPECT_TRUE(run(ToolKind::DeletePath, {{"path", "d/pipe"}})->success);
}

// Below 1024 bytes, sizes show in bytes. From 1024 up they show in KB, and from 1048576 in MB,
// with one decimal rounded half to even: 1280/1024 = 1.25 gives 1.2, 1792/1024 = 1.75 gives 1.8,
// 2304/1024 = 2.25 gives 2.2. 1048575 is just under 1 MB, so it shows as 1024.0 KB.
TEST(FileSize, OneDecimalTiesToEven) {
  struct Case {
    uint64_t n;
    const char* text;
  } cases[] = {{1023, "(1023 B)"},    {1024, "(1.0 KB)"}, {1048575, "(1024.0 KB)"},
               {1048576, "(1.0 MB)"}, {1536, "(1.5 KB)"}, {1280, "(1.2 KB)"},
               {1792, "(1.8 KB)"},    {2304, "(2.2 KB)"}, {1310720, "(1.2 MB)"},
               {0, "(0 B)"}};
  for (const auto& c : cases) EXPECT_EQ(format_file_size(c.n), c.text) << c.n;
}

}  // namespace
}  // namespace kavrin::tools

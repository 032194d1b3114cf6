/*
 * Tests for UndoManager, which keeps file snapshots taken before each change or delete on an undo
 * stack, moves undone records to a redo stack, and uses turn markers to group one turn's records.
 * Callers record before they touch the file. undo_last takes back the latest record, redo_last
 * re-applies it, and undo_turn reverts everything back to the last marker. The tests cover result
 * messages, byte-exact and mode-exact restores, the 50-entry cap, a size cap on kept snapshots,
 * and refusing to write through a link that leads outside the allowed root.
 */
#include "tools/undo_history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_util.h"

namespace kavrin::tools {
namespace {

namespace fs = std::filesystem;

// Results are folded into one string, with errors prefixed by "ERR ", so success and failure are
// checked the same way.
std::string msg(const base::Result<std::string>& r) {
  return r.ok() ? r.value() : "ERR " + r.error().message();
}

TEST(UndoHistory, NothingToUndoOrRedoAndMarkersAreDropped) {
  UndoManager m;
  EXPECT_EQ(msg(m.undo_last()), "ERR Nothing to undo");
  EXPECT_EQ(msg(m.redo_last()), "ERR Nothing to redo");
  // Markers alone are not undo entries. undo still finds nothing, and undo_entries stays empty.
  m.push_turn_marker();
  m.push_turn_marker();
  EXPECT_EQ(msg(m.undo_last()), "ERR Nothing to undo");
  EXPECT_TRUE(m.undo_entries().empty());
}

TEST(UndoHistory, CreatedChangedDeletedLifecycle) {
  test::TempDir t;
  UndoManager m;
  fs::path f = t.path() / "d/a.txt";
  std::string shown = f.native();

  // f does not exist yet, so this first record is a creation. The next record keeps "one" and the
  // delete record keeps "two". The braces pass the root the path must stay inside.
  m.record_before_change(f, {t.path()});  // created
  t.write("d/a.txt", "one");
  m.record_before_change(f, {t.path()});  // changed
  t.write("d/a.txt", "two");
  m.record_before_delete(f, {t.path()});  // deleted
  fs::remove_all(t.path() / "d");

  // Undo runs newest first: the deletion is restored with "two", the change goes back to "one",
  // and the created file is removed.
  EXPECT_EQ(msg(m.undo_last()), "Restored deleted file: " + shown);
  EXPECT_EQ(t.read("d/a.txt"), "two");
  EXPECT_EQ(msg(m.undo_last()), "Reverted changes to: " + shown);
  EXPECT_EQ(t.read("d/a.txt"), "one");
  EXPECT_EQ(msg(m.undo_last()), "Removed created file: " + shown);
  EXPECT_FALSE(fs::exists(f));

  // Redo of the creation record writes back "one", the content present when it was undone, and
  // reports it as a change. Redo of the change record then writes "two".
  EXPECT_EQ(msg(m.redo_last()), "Redone changes to: " + shown);
  EXPECT_EQ(t.read("d/a.txt"), "one");
  EXPECT_EQ(msg(m.redo_last()), "Redone changes to: " + shown);
  EXPECT_EQ(t.read("d/a.txt"), "two");
  EXPECT_EQ(msg(m.redo_last()), "Redone deletion of: " + shown);
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(msg(m.undo_last()), "Restored deleted file: " + shown);
  EXPECT_EQ(t.read("d/a.txt"), "two");
}

TEST(UndoHistory, BinaryBytesComeBackExactly) {
  test::TempDir t;
  UndoManager m;
  // The explicit length of 8 keeps the leading NUL and the following bytes in the string.
  std::string bytes("\x00\xff\xfe\r\n\x80zz", 8);
  fs::path f = t.write("bin.dat", bytes);
  m.record_before_change(f, {t.path()});
  t.write("bin.dat", "text");
  EXPECT_EQ(msg(m.undo_last()), "Reverted changes to: " + f.native());
  EXPECT_EQ(t.read("bin.dat"), bytes);
}

TEST(UndoHistory, NewRecordOrMarkerClearsRedo) {
  test::TempDir t;
  UndoManager m;
  fs::path f = t.write("a", "1");
  m.record_before_change(f, {t.path()});
  t.write("a", "2");
  ASSERT_TRUE(m.undo_last().ok());
  // A new record after an undo empties the redo stack, and the marker below does the same.
  m.record_before_change(f, {t.path()});
  EXPECT_EQ(msg(m.redo_last()), "ERR Nothing to redo");
  ASSERT_TRUE(m.undo_last().ok());
  m.push_turn_marker();
  EXPECT_EQ(msg(m.redo_last()), "ERR Nothing to redo");
}

TEST(UndoHistory, FiftyFirstEntryDropsTheOldest) {
  test::TempDir t;
  UndoManager m;
  // Records 0 to 50 make 51 entries, so entry 0 is dropped and paths 1 to 50 remain in order.
  for (int i = 0; i < 51; ++i) m.record_before_change(t.path() / std::to_string(i), {t.path()});
  auto entries = m.undo_entries();
  ASSERT_EQ(entries.size(), 50u);
  EXPECT_EQ(entries.front().path, t.path() / "1");
  EXPECT_EQ(entries.back().path, t.path() / "50");
  // Undo and redo never push it over the cap.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(m.undo_last().ok());
  // Each undo moves an entry to redo and each redo moves it back, so the count returns to exactly
  // 50.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(m.redo_last().ok());
  EXPECT_EQ(m.undo_entries().size(), 50u);
}

TEST(UndoHistory, UndoTurnRollsBackToItsMarker) {
  test::TempDir t;
  UndoManager m;
  fs::path a = t.write("a", "a0");
  fs::path b = t.path() / "b";
  m.push_turn_marker();
  m.record_before_change(a, {t.path()});
  t.write("a", "a1");
  m.push_turn_marker();
  m.record_before_change(a, {t.path()});
  t.write("a", "a2");
  m.record_before_change(b, {t.path()});
  t.write("b", "new");
  // Only the records after the last marker are reverted, newest first: b is removed and then a
  // goes back to "a1". That marker is consumed, so the next call reaches the first marker and
  // restores "a0". A third call finds no marker left.
  auto r = m.undo_turn();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->reverted, (std::vector<std::string>{"Removed created file: " + b.native(),
                                                   "Reverted changes to: " + a.native()}));
  EXPECT_TRUE(r->failed.empty());
  EXPECT_EQ(t.read("a"), "a1");
  EXPECT_FALSE(fs::exists(b));
  ASSERT_TRUE(m.undo_turn().ok());
  EXPECT_EQ(t.read("a"), "a0");
  EXPECT_EQ(m.undo_turn().error().message(), "No turn boundary found");
  // The comma expression pushes a marker and undoes at once. An empty turn is a success with both
  // lists empty.
  auto empty_turn = (m.push_turn_marker(), m.undo_turn());
  ASSERT_TRUE(empty_turn.ok());
  EXPECT_TRUE(empty_turn->reverted.empty() && empty_turn->failed.empty());
}

TEST(UndoHistory, NeverDestroysWhatItDidNotKeep) {
  test::TempDir t;
  UndoManager m(16);  // snapshots above 16 bytes are not kept
  fs::path dir = t.path() / "dir";
  t.write("dir/inner.txt", "keep me");
  // A directory's contents are not kept. Undoing its delete fails without restoring anything, yet
  // the entry is still consumed, as the empty undo_entries shows below.
  m.record_before_delete(dir, {t.path()});
  fs::remove_all(dir);
  fs::path big = t.write("big", std::string(17, 'x'));
  m.record_before_change(big, {t.path()});
  t.write("big", "small");

  // A replaced file speaks of the change, a deleted one of the deletion.
  std::string lost = "无法恢复：" + big.native() + " 修改前的内容未保存";
  // The newer record is undone first. Its 17-byte snapshot was not kept, so undo fails and "small"
  // stays in place.
  EXPECT_EQ(msg(m.undo_last()), "ERR " + lost);
  EXPECT_EQ(t.read("big"), "small");
  EXPECT_EQ(msg(m.undo_last()), "ERR 无法恢复：" + dir.native() + " 删除前的内容未保存");
  EXPECT_TRUE(m.undo_entries().empty());

  // A created file that has become a directory is not removed as a tree.
  fs::path c = t.path() / "c";
  // c did not exist, so it is recorded as created. It then becomes a directory with a file in it,
  // and undo fails rather than delete that tree.
  m.record_before_change(c, {t.path()});
  t.write("c/precious.txt", "data");
  auto r = m.undo_last();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(t.read("c/precious.txt"), "data");

  // A created file removed by other means: nothing to remove, same message.
  fs::path gone = t.path() / "gone";
  // gone was never written. Undo still succeeds with the usual removal message.
  m.record_before_change(gone, {t.path()});
  EXPECT_EQ(msg(m.undo_last()), "Removed created file: " + gone.native());
}

TEST(UndoHistory, ATurnRevertsEveryChangeItCanAndListsTheRest) {
  test::TempDir t;
  UndoManager m(16);
  fs::path a = t.write("a", "a0");
  fs::path c = t.path() / "c";
  fs::path big = t.write("big", std::string(17, 'x'));
  fs::path b = t.write("b", "b0");
  m.push_turn_marker();
  // A file within the 16-byte cap is recorded with no note.
  EXPECT_FALSE(m.record_before_change(a, {t.path()}).has_value());
  t.write("a", "a1");
  m.record_before_change(c, {t.path()});  // created, then turned into a directory
  t.write("c/x", "x");
  // Over the cap: the change says at once that it cannot be undone.
  auto note = m.record_before_change(big, {t.path()});
  ASSERT_TRUE(note.has_value());
  EXPECT_NE(note->find("cannot be undone: " + big.native()), std::string::npos) << *note;
  t.write("big", "small");
  m.record_before_change(b, {t.path()});
  t.write("b", "b1");
  // undo_turn keeps going past failures. reverted lists b then a, newest first. failed lists big
  // then c in the same order, big with the same text that undo_last gives. Every entry of the turn
  // is consumed.
  auto r = m.undo_turn();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(t.read("b"), "b0");
  EXPECT_EQ(t.read("a"), "a0");
  EXPECT_EQ(t.read("c/x"), "x");
  EXPECT_EQ(r->reverted, (std::vector<std::string>{"Reverted changes to: " + b.native(),
                                                   "Reverted changes to: " + a.native()}));
  ASSERT_EQ(r->failed.size(), 2u);
  EXPECT_EQ(r->failed[0], "无法恢复：" + big.native() + " 修改前的内容未保存");
  EXPECT_NE(r->failed[1].find(c.native()), std::string::npos) << r->failed[1];
  EXPECT_TRUE(m.undo_entries().empty());
}

TEST(UndoHistory, AFileComesBackWithItsMode) {
  test::TempDir t;
  UndoManager m;
  fs::path tool = t.write("tool.sh", "#!/bin/sh\n");
  // A mode other than the default, so the check below can tell a restored mode from a fresh one.
  fs::permissions(tool, fs::perms(0750));
  m.record_before_delete(tool, {t.path()});
  fs::remove(tool);
  fs::path kept = t.write("kept", "k0");
  fs::permissions(kept, fs::perms(0600));
  m.record_before_change(kept, {t.path()});
  // Removing and rewriting gives a new file with the default mode, so the restore must set 0600
  // itself.
  fs::remove(kept);
  t.write("kept", "k1");  // written anew, with the default mode
  // The first undo reverts kept and the second restores tool.sh.
  ASSERT_TRUE(m.undo_last().ok());
  ASSERT_TRUE(m.undo_last().ok());
  EXPECT_EQ(t.read("tool.sh"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(tool).permissions(), fs::perms(0750));
  EXPECT_EQ(t.read("kept"), "k0");
  EXPECT_EQ(fs::status(kept).permissions(), fs::perms(0600));
}

#ifndef _WIN32
// A folder on the way swapped for a link to a folder outside after the changes: taking them
// back writes and removes nothing there and says so, and a snapshot taken through the link
// keeps none of the bytes it leads to.
TEST(UndoHistory, AFolderSwappedForALinkLeadsNothingOutside) {
  using ::testing::HasSubstr;
  test::TempDir t, out;
  UndoManager m;
  const fs::path work = t.path() / "work";
  const fs::path f = t.write("work/a/f.txt", "inside");
  const fs::path made = work / "a/new.txt";
  out.write("a/f.txt", "outside");
  out.write("a/new.txt", "outside");
  // The root passed is work, not the temp root, so the link's target in out lies outside it.
  m.record_before_change(f, {work});
  t.write("work/a/f.txt", "changed");
  m.record_before_change(made, {work});
  t.write("work/a/new.txt", "created");
  // The real folder is moved aside and a link to out/a takes its place.
  fs::rename(work / "a", t.path() / "a.moved");
  fs::create_directory_symlink(out.path() / "a", work / "a");

  auto removed = m.undo_last();
  ASSERT_FALSE(removed.ok());
  EXPECT_THAT(removed.error().message(), HasSubstr("leads outside"));
  EXPECT_THAT(removed.error().message(), HasSubstr("nothing was removed"));
  // The change record would overwrite out/a/f.txt through the link, so it is refused as well.
  auto restored = m.undo_last();
  ASSERT_FALSE(restored.ok());
  EXPECT_THAT(restored.error().message(), HasSubstr("leads outside"));
  EXPECT_THAT(restored.error().message(), HasSubstr("the file was not written"));
  EXPECT_EQ(out.read("a/f.txt"), "outside");
  EXPECT_EQ(out.read("a/new.txt"), "outside");

  // Recording through the link keeps no snapshot bytes and marks the entry content_lost.
  m.record_before_change(f, {work});
  ASSERT_FALSE(m.undo_entries().empty());
  EXPECT_FALSE(m.undo_entries().back().before.has_value());
  EXPECT_TRUE(m.undo_entries().back().content_lost);
}
#endif

}  // namespace
}  // namespace kavrin::tools

// copy_path through the built binary: a copy onto the very file it copies from (however the
// destination names it) is refused and leaves the file whole; a copy cut short by the file size
// limit (the road of a full disk or a quota) leaves the old destination byte for byte and no
// temporary file, and says how much was copied; a link into an added root is copied from and
// onto as edit_file reaches it; a tree deeper than the descriptor limit is copied whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "oneshot_fixture.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class CopyPath : public OneshotTest {
 protected:
  void put(const fs::path& p, const std::string& text) const {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // A one-shot run of the binary under a bash `ulimit` line, in the work dir.
  int run_limited(const std::string& limit) const {
    platform::ProcessSpec spec;
    spec.argv = {"bash", "-c", limit + " && exec \"$0\" run -y 'copy it'",
                 kavrin_binary().string()};
    spec.cwd = work();
    spec.env = env();
    auto r = platform::run_capture(spec, std::chrono::seconds(60));
    if (!r.ok()) return -1;
    return r->outcome.status.code;
  }
  // Names below `dir` that a copy's temporary file would have.
  static std::vector<std::string> temporary_files(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp") out.push_back(name);
    }
    return out;
  }
};

TEST_F(CopyPath, OntoItsOwnFileIsRefusedAndTheFileStaysWhole) {
  put(work() / "e.txt", "e text\n");
  put(work() / "a.txt", "a text\n");
  put(work() / "b.txt", "b text\n");
  fs::create_directories(work() / "sub");
  fs::create_symlink("a.txt", work() / "l.txt");
  fs::create_hard_link(work() / "b.txt", work() / "h.txt");
  put(work() / "d1/c.txt", "c text\n");
  put(work() / "d1/other.txt", "other\n");
  fs::create_directories(work() / "d2");
  fs::create_symlink("../d1/c.txt", work() / "d2/c.txt");
  struct Row {
    const char* id;
    const char* src;
    const char* dst;
    std::string said;
  } rows[] = {
      {"c1", "e.txt", "e.txt", "e.txt and e.txt are the same file; nothing was copied"},
      {"c2", "./a.txt", "sub/../a.txt",
       "./a.txt and sub/../a.txt are the same file; nothing was copied"},
      {"c3", "a.txt", "l.txt", "a.txt and l.txt are the same file; nothing was copied"},
      {"c4", "b.txt", "h.txt", "b.txt and h.txt are the same file; nothing was copied"},
      {"c5", "d1", "d2",
       "Copied directory: d1 -> d2\nNot copied (each is the same file as its source, so "
       "copying would empty it): d2/c.txt"},
  };
  for (const auto& row : rows)
    reply_call(row.id, "copy_path", {{"source_path", row.src}, {"destination_path", row.dst}});
  reply_text("done");
  auto r = run({"run", "-y", "copy them"});
  // The refused calls are failed tool calls: the run says so in its status.
  EXPECT_EQ(r.status, 1) << r.err;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_THAT(tool_output(row.id), HasSubstr(row.said));
  }
  EXPECT_EQ(read_file(work() / "e.txt"), "e text\n");
  EXPECT_EQ(read_file(work() / "a.txt"), "a text\n");
  EXPECT_EQ(read_file(work() / "b.txt"), "b text\n");
  EXPECT_EQ(read_file(work() / "d1/c.txt"), "c text\n");
  EXPECT_EQ(read_file(work() / "d2/other.txt"), "other\n");
  EXPECT_TRUE(fs::is_symlink(work() / "l.txt"));
  EXPECT_TRUE(fs::is_symlink(work() / "d2/c.txt"));
}

// `ulimit -f 200` lets a file grow to 200 blocks of 1024 bytes: a copy of a larger file fails
// at that size. The old destination stays as it was, and so does every file of a folder copy
// that did not fit; the answer counts what was copied.
TEST_F(CopyPath, ACopyCutShortLeavesTheOldDestinationAndNoTemporaryFile) {
  const std::string big(300 * 1024, 'b');
  const std::string old_text = "the destination's own text\n";
  put(work() / "big.txt", big);
  put(work() / "dst.txt", old_text);
  put(work() / "tree/a_small.txt", "small\n");
  put(work() / "tree/big.bin", big);
  put(work() / "copy/big.bin", old_text);
  reply_call("f1", "copy_path", {{"source_path", "big.txt"}, {"destination_path", "dst.txt"}});
  reply_call("f2", "copy_path", {{"source_path", "tree"}, {"destination_path", "copy"}});
  reply_text("done");
  EXPECT_EQ(run_limited("ulimit -f 200"), 1);
  // Compared whole, said by size: a cut-short copy would print hundreds of kilobytes.
  const std::string dst_now = read_file(work() / "dst.txt");
  EXPECT_TRUE(dst_now == old_text) << "dst.txt holds " << dst_now.size() << " bytes";
  EXPECT_THAT(tool_output("f1"), HasSubstr("Could not copy big.txt -> dst.txt: "));
  EXPECT_THAT(tool_output("f1"), HasSubstr("File too large (os error 27); nothing was copied; "
                                           "dst.txt is as it was"));
  const std::string big_now = read_file(work() / "copy/big.bin");
  EXPECT_TRUE(big_now == old_text) << "copy/big.bin holds " << big_now.size() << " bytes";
  const std::string folder = tool_output("f2");
  EXPECT_THAT(folder, HasSubstr("Could not copy tree -> copy: "));
  EXPECT_THAT(folder, HasSubstr("big.bin: File too large (os error 27)"));
  // The small file is copied before or after the big one, as the folder lists them.
  if (fs::exists(work() / "copy/a_small.txt")) {
    EXPECT_EQ(read_file(work() / "copy/a_small.txt"), "small\n");
    EXPECT_THAT(folder, HasSubstr("; 1 entry was copied before it stopped"));
  } else {
    EXPECT_THAT(folder, HasSubstr("; nothing was copied"));
  }
  EXPECT_THAT(temporary_files(work()), ::testing::IsEmpty());
}

// With `--add-dir ../r2` and a link to a file there, the copy goes both ways, as read_file,
// edit_file and write_file go through the same link.
TEST_F(CopyPath, ALinkIntoAnAddedRootIsCopiedFromAndOnto) {
  const fs::path r2 = home_.root().path() / "r2";
  put(r2 / "shared.txt", "shared text\n");
  fs::create_symlink(r2 / "shared.txt", work() / "shared_link.txt");
  put(work() / "mine.txt", "my text\n");
  reply_call("c1", "copy_path",
             {{"source_path", "shared_link.txt"}, {"destination_path", "from_shared.txt"}});
  reply_call("c2", "copy_path",
             {{"source_path", "mine.txt"}, {"destination_path", "shared_link.txt"}});
  reply_text("done");
  auto r = run({"run", "-y", "--add-dir", r2.string(), "copy them"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(tool_output("c1"), HasSubstr("Copied file: shared_link.txt -> from_shared.txt"));
  EXPECT_THAT(tool_output("c2"), HasSubstr("Copied file: mine.txt -> shared_link.txt"));
  EXPECT_EQ(read_file(work() / "from_shared.txt"), "shared text\n");
  EXPECT_EQ(read_file(r2 / "shared.txt"), "my text\n");
  EXPECT_TRUE(fs::is_symlink(work() / "shared_link.txt"));
}

// A tree 600 folders deep, under a soft limit of 256 descriptors: copied whole.
TEST_F(CopyPath, ATreeDeeperThanTheDescriptorLimitIsCopiedWhole) {
  std::string rel;
  for (int i = 0; i < 600; ++i) rel += "d/";
  put(work() / "deep" / rel / "leaf.txt", "leaf\n");
  reply_call("c1", "copy_path", {{"source_path", "deep"}, {"destination_path", "copy"}});
  reply_text("done");
  EXPECT_EQ(run_limited("ulimit -n 256"), 0);
  EXPECT_THAT(tool_output("c1"), HasSubstr("Copied directory: deep -> copy"));
  EXPECT_EQ(read_file(work() / "copy" / rel / "leaf.txt"), "leaf\n");
}

}  // namespace
}  // namespace kavrin::test

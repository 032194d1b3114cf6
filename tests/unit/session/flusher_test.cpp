// The turn flusher: appends between compactions, a checkpoint and a full save on an epoch
// change, the summary sorted into goals, decisions and open items, and pruning to three.
#include <gtest/gtest.h>

#include "base/log.h"
#include "context/compaction.h"
#include "session/session_store.h"
#include "session/turn_flusher.h"
#include "support/log_capture.h"
#include "support/test_util.h"

namespace kavrin::session {
namespace {

namespace fs = std::filesystem;
using llm::Message;
using test::TempDir;

size_t lines(const fs::path& p) {
  std::string s = test::read_file(p);
  return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

TEST(TurnFlusher, AppendsOnlyWhatIsNew) {
  TempDir tmp;
  fs::path dir = tmp / "s";
  auto ctx = context::new_conversation_context("sys");
  TurnFlusher f(dir, "s", new_session_manifest("s", tmp.path()), 0, 0);
  ctx.messages.push_back(Message{
      llm::Role::User, std::vector<llm::ContentPart>{llm::ContentPart::image("u")}, {}, {}});
  f.flush_turn_checkpoint(ctx);
  EXPECT_EQ(lines(dir / "messages.jsonl"), 2u);
  EXPECT_NE(test::read_file(dir / "messages.jsonl").find("\"content\":\"[图片]\""),
            std::string::npos);
  EXPECT_EQ(read_manifest(dir).value().msg_count, 2u);
  auto before = platform::file_identity(dir / "manifest.json");
  f.flush_turn_checkpoint(ctx);  // nothing new
  ctx.messages.pop_back();
  f.flush_turn_checkpoint(ctx);  // shorter, same epoch
  EXPECT_EQ(platform::file_identity(dir / "manifest.json"), before);
  ctx.messages.push_back(Message::user("a"));
  ctx.messages.push_back(Message::assistant("b"));
  f.flush_turn_checkpoint(ctx);  // only what lies beyond the persisted count
  EXPECT_EQ(lines(dir / "messages.jsonl"), 3u);
  EXPECT_EQ(f.persisted_count(), 3u);
  auto loaded = load_session(dir);
  ASSERT_TRUE(loaded.ok() && *loaded);
  EXPECT_EQ((*loaded)->context.messages.back(), Message::assistant("b"));
}

// A session folder from somewhere else (a cloned repository) may hold links in place of its
// files: writing the session never reaches what they point at.
TEST(TurnFlusher, LinksPlantedForSessionFilesAreNeverWrittenThrough) {
  TempDir tmp;
  fs::path dir = tmp / "s";
  fs::create_directories(dir);
  auto victim = tmp.write("victim.txt", "keep me\n");
  fs::create_symlink(victim, dir / "messages.jsonl");
  fs::create_symlink(victim, dir / "manifest.json");
  auto ctx = context::new_conversation_context("sys");
  ctx.messages.push_back(Message::user("a"));
  TurnFlusher f(dir, "s", new_session_manifest("s", tmp.path()), 0, 0);
  f.flush_turn_checkpoint(ctx);  // the append refuses the link (and logs it)
  EXPECT_EQ(test::read_file(victim), "keep me\n");
  // A whole save replaces the links with the session's own files.
  Manifest m = new_session_manifest("s", tmp.path());
  ASSERT_TRUE(save_session(dir, ctx, m).ok());
  EXPECT_EQ(test::read_file(victim), "keep me\n");
  EXPECT_FALSE(fs::is_symlink(dir / "messages.jsonl"));
  EXPECT_FALSE(fs::is_symlink(dir / "manifest.json"));
  auto loaded = load_session(dir);
  ASSERT_TRUE(loaded.ok() && *loaded);
  EXPECT_EQ((*loaded)->context.messages.back(), Message::user("a"));
}

TEST(TurnFlusher, SummaryLinesAreSorted) {
  std::string summary =
      "* Goal: ship it\n- fix the TODO list\r\n\n  • reopened issue 3\nGoals first\n"
      "目标：更快\nTask two\nuse sqlite\n";
  for (int i = 0; i < 12; ++i) summary += "decision " + std::to_string(i) + "\n";
  auto ctx = context::new_conversation_context("sys");
  ctx.messages.push_back(Message::user(std::string(context::SUMMARY_HEAD) + summary));
  ctx.epoch = 3;
  Checkpoint c = checkpoint_from_context("id", ctx);
  EXPECT_EQ(c.epoch, 3u);
  EXPECT_EQ(c.parent_epoch, 2u);
  EXPECT_EQ(c.msg_range[1], 1u);
  EXPECT_EQ(c.open_items, (std::vector<std::string>{"fix the TODO list", "reopened issue 3"}));
  EXPECT_EQ(c.goals,
            (std::vector<std::string>{"Goal: ship it", "Goals first", "目标：更快", "Task two"}));
  ASSERT_EQ(c.decisions.size(), 12u);
  EXPECT_EQ(c.decisions[0].what, "use sqlite");
  EXPECT_EQ(c.decisions[11].what, "decision 10");

  // Decisions only: the first line, bullets and all, stands in as the goal (cut to 200).
  ctx.messages[1] =
      Message::user(std::string(context::SUMMARY_HEAD) + "- " + std::string(300, 'x') + "\nmore");
  c = checkpoint_from_context("id", ctx);
  EXPECT_EQ(c.goals, (std::vector<std::string>{"- " + std::string(198, 'x')}));
  ctx.messages[1] = Message::user("no marker");
  ctx.epoch = 0;
  c = checkpoint_from_context("id", ctx);
  EXPECT_EQ(c.epoch, 1u);
  EXPECT_TRUE(c.summary_natural.empty() && c.goals.empty() && c.decisions.empty());
}

TEST(TurnFlusher, EpochChangeWritesCheckpointsInOrderAndKeepsThree) {
  TempDir tmp;
  fs::path dir = tmp / "s";
  auto ctx = context::new_conversation_context("sys");
  ctx.messages.push_back(Message::user(std::string(context::SUMMARY_HEAD) + "goal: x"));
  Manifest m = new_session_manifest("s", tmp.path());
  m.committed_epoch = 5;
  ctx.epoch = 5;
  TurnFlusher stale(dir, "s", m, 0, 4);
  kavrin::test::LogCapture logs;
  stale.flush_turn_checkpoint(ctx);
  EXPECT_TRUE(logs.contains("stale checkpoint epoch 5 (committed=5)")) << logs.lines()[0];
  EXPECT_FALSE(fs::exists(checkpoint_path(dir, 5)));
  EXPECT_EQ(lines(dir / "messages.jsonl"), 2u);  // the full save ran anyway

  TurnFlusher f(dir, "s", m, 2, 5);
  for (uint32_t e = 6; e <= 10; ++e) {
    ctx.epoch = e;
    ctx.messages.push_back(Message::user("turn " + std::to_string(e)));
    f.flush_turn_checkpoint(ctx);
    EXPECT_EQ(f.manifest().committed_epoch, e);
  }
  auto epochs = list_checkpoint_epochs(dir).value();
  std::sort(epochs.begin(), epochs.end());
  EXPECT_EQ(epochs, (std::vector<uint32_t>{8, 9, 10}));
  auto c = parse_checkpoint(test::read_file(checkpoint_path(dir, 10)));
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->goals, std::vector<std::string>{"goal: x"});
  EXPECT_EQ(read_manifest(dir).value().committed_epoch, 10u);
  EXPECT_EQ(load_session(dir).value()->context.messages.size(), 7u)
      << testing::PrintToString(logs.lines());

  // A number written with leading zeros counts, but is never addressed by its own name.
  test::TempDir other;
  for (const char* name : {"epoch-01.json", "epoch-2.json", "epoch-3.json", "epoch-4.json",
                           "epoch-x.json", "epoch-5.json.tmp"})
    other.write(std::string("checkpoints/") + name, "{}");
  auto pruned = prune_checkpoints(other.path());
  ASSERT_TRUE(pruned.ok());
  EXPECT_EQ(pruned->first, 0u);
  EXPECT_TRUE(fs::exists(other / "checkpoints/epoch-01.json"));
  EXPECT_TRUE(logs.contains("failed to prune checkpoint"));
}

}  // namespace
}  // namespace kavrin::session

// Crash safety of the session store, with real processes: writers killed at random moments,
// two writers on one session, writes that fail part-way, and the system calls of a save.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "conversation_gen.h"
#include "platform/process.h"
#include "session/session_store.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<platform::ChildProcess> start_writer(const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  spec.argv = {SESSION_WRITER};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  auto child = platform::ChildProcess::spawn(spec, nullptr, nullptr);
  EXPECT_TRUE(child.ok()) << child.error().message();
  return child.ok() ? std::move(*child) : nullptr;
}

int run_writer(const std::vector<std::string>& args) {
  auto child = start_writer(args);
  return child ? child->wait().code_or_signal() : -1;
}

// The loaded conversation is one whole generation of one writer: which one, or an error text.
// Its archive is that writer's, of that generation or a later one; with `later_writer`, it may
// also be another writer's: one that resumed the session after this save and was stopped
// between its archive and its log (its conversation is not this one's continuation, as a
// resumed chat's would be).
std::string check_whole(const fs::path& dir, const std::vector<std::string>& tags,
                        bool later_writer = false) {
  session::SessionStore store(dir);
  auto loaded = store.load();
  if (!loaded.ok()) return "load failed: " + loaded.error().message();
  if (!*loaded) return "nothing loaded";
  const auto& messages = (*loaded)->context.messages;
  if (messages.size() < 2) return "too short";
  std::string first = *messages[1].content.text_ptr();  // "gen TAG G turn 0"
  for (const auto& tag : tags) {
    std::string head = "gen " + tag + " ";
    if (!first.starts_with(head)) continue;
    int g = std::stoi(first.substr(head.size()));
    std::string which = "generation " + std::to_string(g) + " of " + tag;
    if (messages != generated_conversation(tag, g).messages)
      return which + " came back mixed or cut";
    // The archive beside the log is never older than the log (the condensed messages would be
    // in neither).
    const auto& warm = (*loaded)->context.layers.warm;
    std::string archive = "archive " + tag + " ";
    if (!warm.empty() && later_writer && !warm.back().user_goal.starts_with(archive)) {
      for (const auto& other : tags)
        if (other != tag && warm.back().user_goal.starts_with("archive " + other + " "))
          return "ok";
    }
    if (warm.empty() || !warm.back().user_goal.starts_with(archive))
      return which + " came back without its archive";
    int k = std::stoi(warm.back().user_goal.substr(archive.size()));
    if (k < g) return which + " came back with the archive of generation " + std::to_string(k);
    return "ok";
  }
  return "unknown first message: " + first;
}

TEST(SessionCrashSafety, WriterKilledAtRandomMomentsLeavesOldOrNew) {
  TempDir tmp;
  fs::path dir = tmp / "s1";
  ASSERT_EQ(run_writer({"once", dir.string(), "A", "0"}), 0);
  std::mt19937 rng(20261214);
  std::uniform_int_distribution<int> pause_us(0, 10000);
  int kills_mid_save = 0;
  for (int round = 1; round <= 200; ++round) {
    auto child = start_writer({"loop", dir.string(), "A", std::to_string(round * 50)});
    ASSERT_TRUE(child);
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
    child->kill_group();
    auto st = child->wait();
    if (st.signal == SIGKILL) ++kills_mid_save;
    ASSERT_EQ(check_whole(dir, {"A"}), "ok") << "round " << round;
  }
  EXPECT_GT(kills_mid_save, 150);
  // Nothing but the session's own files is left, apart from temporaries of killed writes.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    bool known = name == "manifest.json" || name == "messages.jsonl" || name == "layers.json" ||
                 name == "outputs" || name.ends_with(".txt") || name.ends_with(".tmp");
    EXPECT_TRUE(known) << e.path();
  }
}

// Both writers resume the session as they find it: one whose log changed underneath writes
// nothing more, one that resumed after the other's save goes on from it. Killed at any moment,
// what is left loads as one writer's whole generation beside an archive no older than it.
TEST(SessionCrashSafety, TwoWritersOnOneSessionNeverMix) {
  TempDir tmp;
  fs::path dir = tmp / "shared";
  ASSERT_EQ(run_writer({"once", dir.string(), "A", "0"}), 0);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pause_ms(5, 60);
  for (int round = 1; round <= 20; ++round) {
    auto a = start_writer({"loop", dir.string(), "A", std::to_string(round * 1000)});
    auto b = start_writer({"loop", dir.string(), "B", std::to_string(round * 1000 + 500)});
    ASSERT_TRUE(a && b);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
    a->kill_group();
    b->kill_group();
    a->wait();
    b->wait();
    ASSERT_EQ(check_whole(dir, {"A", "B"}, true), "ok") << "round " << round;
  }
}

TEST(SessionCrashSafety, FailingWritesLoseNothingSavedBefore) {
  TempDir tmp;
  fs::path dir = tmp / "s";
  ASSERT_EQ(run_writer({"once", dir.string(), "A", "1"}), 0);
  std::string log_before = read_file(dir / "messages.jsonl");
  // A changed output cannot be written; then only the log cannot (the outputs are the same).
  EXPECT_EQ(run_writer({"once", dir.string(), "A", "2", "10000"}), 3);
  EXPECT_EQ(check_whole(dir, {"A"}), "ok");
  EXPECT_EQ(read_file(dir / "messages.jsonl"), log_before);
  EXPECT_EQ(run_writer({"once", dir.string(), "A", "1", "1000"}), 3);
  EXPECT_EQ(read_file(dir / "messages.jsonl"), log_before);
  EXPECT_EQ(check_whole(dir, {"A"}), "ok");

  // The flusher's append that hits the limit is cut back: no partial record stays behind.
  auto size = fs::file_size(dir / "messages.jsonl");
  EXPECT_EQ(run_writer({"append", dir.string(), "A", "1", std::to_string(size + 2000)}), 0);
  EXPECT_EQ(read_file(dir / "messages.jsonl"), log_before);
  EXPECT_EQ(run_writer({"append", dir.string(), "A", "1"}), 0);
  auto loaded = session::load_session(dir);
  ASSERT_TRUE(loaded.ok() && *loaded);
  EXPECT_EQ((*loaded)->context.messages.size(), generated_conversation("A", 1).messages.size() + 1);
}

// strace: every file of a save is written to a new temporary, synced, renamed over its
// target, and the directory is synced after the rename.
TEST(SessionCrashSafety, EveryReplaceIsTempSyncRename) {
  TempDir tmp;
  fs::path dir = tmp / "s";
  ASSERT_EQ(run_writer({"once", dir.string(), "A", "1"}), 0);
  fs::path log = tmp / "trace";
  platform::ProcessSpec spec;
  spec.argv = {"strace",
               "-f",
               "-qq",
               "-o",
               log.string(),
               "-e",
               "trace=openat,fsync,rename,renameat,renameat2,write,pwrite64",
               SESSION_WRITER,
               "once",
               dir.string(),
               "A",
               "2"};
  auto r = platform::run_capture(spec, std::chrono::seconds(30));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->outcome.status.code_or_signal(), 0) << r->err;
  std::string trace = read_file(log);

  std::map<std::string, std::string> fd_path;  // open descriptors
  std::map<std::string, bool> synced;          // temporaries synced since their last write
  std::map<std::string, bool> written;
  std::string pending_dir_sync;  // a rename waits for its directory's sync
  int renames = 0;
  std::set<std::string> targets;
  std::regex open_re(R"re(openat\([^"]*"([^"]+)", ([A-Z_|]+)[^)]*\) = (\d+))re");
  std::regex fsync_re(R"(fsync\((\d+)\)\s+= 0)");
  std::regex write_re(R"(^\d+ +(?:write|pwrite64)\((\d+),)");
  std::regex rename_re(R"re(rename(?:at2?)?\((?:[^"]*)"([^"]+)", (?:[^"]*)"([^"]+)")re");
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, open_re)) {
      fd_path[m[3]] = m[1];
      if (m[2].str().find("O_DIRECTORY") != std::string::npos) continue;
      if (fs::path(m[1].str()).parent_path().string().starts_with(dir.string()) &&
          m[2].str().find("O_WRONLY") != std::string::npos) {
        EXPECT_NE(m[2].str().find("O_EXCL"), std::string::npos) << line;
      }
    } else if (std::regex_search(line, m, write_re)) {
      written[fd_path[m[1]]] = true;
      synced[fd_path[m[1]]] = false;
    } else if (std::regex_search(line, m, fsync_re)) {
      const std::string& p = fd_path[m[1]];
      synced[p] = true;
      if (p == pending_dir_sync) pending_dir_sync.clear();
    } else if (std::regex_search(line, m, rename_re)) {
      EXPECT_TRUE(pending_dir_sync.empty()) << "no directory sync before " << line;
      std::string src = m[1], dst = m[2];
      EXPECT_TRUE(src.ends_with(".tmp")) << line;
      EXPECT_TRUE(synced[src]) << "not synced before " << line;
      pending_dir_sync = fs::path(dst).parent_path().string();
      targets.insert(fs::path(dst).filename().string());
      ++renames;
    }
  }
  EXPECT_TRUE(pending_dir_sync.empty()) << "no directory sync after the last rename";
  // The changed outputs, the log and the manifest; unchanged outputs are not written again.
  EXPECT_TRUE(targets.count("messages.jsonl") && targets.count("manifest.json")) << trace;
  EXPECT_TRUE(targets.count("call_3-2.txt") && targets.count("call_4.txt")) << trace;
  EXPECT_FALSE(targets.count("call_0.txt") || targets.count("call_2.txt")) << trace;
  EXPECT_GE(renames, 5) << trace;
}

}  // namespace
}  // namespace kavrin::test

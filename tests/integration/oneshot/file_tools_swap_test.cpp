// The tools that change the workspace act only in the folder they checked: while another process
// exchanges the work dir's folder `a` with a link to a folder outside that holds the same names,
// delete_path, edit_file, copy_path, create_directory, write_file (the folders it makes too) and
// undo and redo of their changes change, remove and copy nothing outside and keep nothing read
// outside; list_directory, find_path and the built-in search walk show no name or line from
// outside, whenever the exchange falls; and each still does its work inside when it falls its way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "oneshot_fixture.h"
#include "support/entry_exchanger.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;

// Every entry below `dir` (links not followed): a file as its content, a folder as "<dir>", a
// link as where it leads.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "<dir>";
    } else {
      out[rel] = read_file(it->path());
    }
  }
  return out;
}

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Files that name and hold whose they are, in `a` and in a folder below it, for the calls that
// list and read.
void put_named(const fs::path& a, const std::string& who) {
  for (int i = 0; i < 20; ++i) {
    put(a / ("n_" + who + std::to_string(i) + ".txt"), "c_" + who + "\n");
    put(a / "sub" / ("n_" + who + "_deep" + std::to_string(i) + ".txt"), "c_" + who + "\n");
  }
}

// One race: the call, the names laid out alike in `a` and in the folder outside (`who` is
// "inside" or "outside"), and whether the call did its work inside.
struct SwapRace {
  const char* name;
  const char* tool;
  // The call's arguments; `dots` ("./" repeated) makes each call of a run a call of its own.
  std::function<base::Json(const std::string& dots)> args;
  std::function<void(const fs::path& work, const fs::path& a, const std::string& who)> lay_out;
  std::function<bool(const fs::path& work)> done_inside;
  // For a call that reads: whether its answer came from inside (null for one that changes).
  std::function<bool(const std::string& answer)> answered_inside = nullptr;
  // Whether rg and grep are kept from the run, so that the built-in walk searches.
  bool searchers_off = false;
  // The tools called after each call, each with an argument of its own (undo_last_edit,
  // redo_last_edit: they take back or redo the call before).
  std::vector<std::string> then = {};
  // Texts one of which some call's output must start with for the run to count as done inside.
  std::vector<std::string> said = {};
  // For undo: what an undo that restored a file inside says, and what the work dir holds after
  // the calls ran with nothing exchanged. A run without exchanges must see both, so that the race
  // fails when undo never works (under the exchanges an undo seldom falls its way at all).
  std::string undone = {};
  std::function<bool(const fs::path& work)> undone_inside = nullptr;
};

// For undo and redo, whose end state depends on where each exchange fell (a change whose
// snapshot was taken through the link cannot be taken back): what the calls said they did
// inside, the change itself or its undo (each step of an undo has to fall its way, which seldom
// happens at all while the exchanges run at full speed).
bool said_is_enough(const fs::path&) {
  return true;
}

const SwapRace kSwapRaces[] = {
    {"delete_path a/victim", "delete_path",
     [](const std::string& dots) {
       return base::Json{{"path", dots + "a/victim"}};
     },
     [](const fs::path&, const fs::path& a, const std::string& who) {
       for (int i = 0; i < 50; ++i) put(a / "victim" / ("f" + std::to_string(i)), who);
     },
     [](const fs::path& work) { return !fs::exists(fs::symlink_status(work / "a/victim")); }},
    {"edit_file a/f.txt", "edit_file",
     [](const std::string& dots) {
       return base::Json{{"path", dots + "a/f.txt"},
                         {"edits", {{{"old_text", "old"}, {"new_text", "new"}}}}};
     },
     [](const fs::path&, const fs::path& a, const std::string& who) {
       put(a / "f.txt", "old " + who);
     },
     [](const fs::path& work) { return read_file(work / "a/f.txt") == "new inside"; }},
    {"copy_path src a/dst", "copy_path",
     [](const std::string& dots) {
       return base::Json{{"source_path", dots + "src"}, {"destination_path", dots + "a/dst"}};
     },
     [](const fs::path& work, const fs::path& a, const std::string& who) {
       for (int i = 0; i < 20; ++i) {
         put(a / "dst" / ("f" + std::to_string(i)), who);
         if (who == "inside") put(work / "src" / ("f" + std::to_string(i)), "copied");
       }
     },
     [](const fs::path& work) { return read_file(work / "a/dst/f19") == "copied"; }},
    {"copy_path a/src dst", "copy_path",
     [](const std::string& dots) {
       return base::Json{{"source_path", dots + "a/src"}, {"destination_path", dots + "dst"}};
     },
     [](const fs::path&, const fs::path& a, const std::string& who) {
       for (int i = 0; i < 20; ++i) put(a / "src" / ("f" + std::to_string(i)), who);
     },
     [](const fs::path& work) { return read_file(work / "dst/f19") == "inside"; }},
    {"create_directory a/new/x", "create_directory",
     [](const std::string& dots) {
       return base::Json{{"path", dots + "a/new/x"}};
     },
     [](const fs::path&, const fs::path& a, const std::string& who) { put(a / "keep", who); },
     [](const fs::path& work) { return fs::is_directory(fs::symlink_status(work / "a/new/x")); }},
    {"list_directory a", "list_directory",
     [](const std::string& dots) {
       return base::Json{{"path", dots + "a"}};
     },
     [](const fs::path&, const fs::path& a, const std::string& who) { put_named(a, who); },
     [](const fs::path&) { return false; },
     [](const std::string& answer) { return answer.find("n_inside19") != std::string::npos; }},
    {"find_path under a", "find_path",
     [](const std::string& dots) {
       std::string glob = "a/";
       for (size_t i = 0; i <= dots.size() / 2; ++i) glob += "**/";
       return base::Json{{"glob", glob + "n_*"}};
     },
     [](const fs::path&, const fs::path& a, const std::string& who) { put_named(a, who); },
     [](const fs::path&) { return false; },
     [](const std::string& answer) {
       return answer.find("a/sub/n_inside_deep19.txt") != std::string::npos;
     }},
    {"search_code under a", "search_code",
     [](const std::string& dots) {
       return base::Json{{"path", dots + "a"}, {"pattern", "c_"}};
     },
     [](const fs::path&, const fs::path& a, const std::string& who) { put_named(a, who); },
     [](const fs::path&) { return false; },
     [](const std::string& answer) {
       return answer.find("n_inside_deep19.txt:1: c_inside") != std::string::npos;
     },
     true},
    {"search_code of the file a/same.txt", "search_code",
     [](const std::string& dots) {
       return base::Json{{"path", dots + "a/same.txt"}, {"pattern", "c_"}};
     },
     [](const fs::path&, const fs::path& a, const std::string& who) {
       put(a / "same.txt", "c_" + who + "\n");
     },
     [](const fs::path&) { return false; },
     [](const std::string& answer) { return answer.find("1: c_inside") != std::string::npos; },
     true},
    {"write_file a/new/sub/f.txt", "write_file",
     [](const std::string& dots) {
       return base::Json{{"path", dots + "a/new/sub/f.txt"}, {"content", "written"}};
     },
     [](const fs::path&, const fs::path& a, const std::string& who) { put(a / "keep", who); },
     [](const fs::path& work) { return read_file(work / "a/new/sub/f.txt") == "written"; }},
    {"undo of write_file a/f.txt",
     "write_file",
     [](const std::string& dots) {
       return base::Json{{"path", dots + "a/f.txt"}, {"content", "written"}};
     },
     [](const fs::path&, const fs::path& a, const std::string& who) {
       put(a / "f.txt", "old " + who);
     },
     said_is_enough,
     nullptr,
     false,
     {"undo_last_edit"},
     {"Wrote ", "Reverted changes to: "},
     "Reverted changes to: ",
     [](const fs::path& work) { return read_file(work / "a/f.txt") == "old inside"; }},
    {"undo of delete_path a/f.txt",
     "delete_path",
     [](const std::string& dots) {
       return base::Json{{"path", dots + "a/f.txt"}};
     },
     [](const fs::path&, const fs::path& a, const std::string& who) {
       put(a / "f.txt", "kept " + who);
     },
     said_is_enough,
     nullptr,
     false,
     {"undo_last_edit"},
     {"Deleted file: ", "Restored deleted file: "},
     "Restored deleted file: ",
     [](const fs::path& work) { return read_file(work / "a/f.txt") == "kept inside"; }},
    {"undo and redo of write_file a/n.txt",
     "write_file",
     [](const std::string& dots) {
       return base::Json{{"path", dots + "a/n.txt"}, {"content", "written"}};
     },
     // Only the folder outside holds n.txt: the first write inside creates it.
     [](const fs::path&, const fs::path& a, const std::string& who) {
       put(a / "keep", who);
       if (who == "outside") put(a / "n.txt", who);
     },
     [](const fs::path& work) { return read_file(work / "a/n.txt") == "written"; },
     nullptr,
     false,
     {"undo_last_edit", "redo_last_edit"},
     {"Wrote ", "Removed created file: ", "Redone changes to: "},
     "Removed created file: ",
     // The last redo wrote it again, which only an undo that removed it lets happen.
     [](const fs::path& work) { return read_file(work / "a/n.txt") == "written"; }},
};

void PrintTo(const SwapRace& race, std::ostream* os) {
  *os << race.name;
}

class FileToolsSwap : public OneshotTest, public ::testing::WithParamInterface<SwapRace> {};

// Ten runs (more while none has done its work inside) of 24 calls each (48 with undo or redo): the
// folder outside keeps every name and byte it had, no file of it reaches the work dir or an answer,
// and some calls did their work inside (and said so, where the race names what they say). Undo is
// first seen to restore inside in a run without exchanges.
TEST_P(FileToolsSwap, NothingOutsideChangesAndSomeCallsWorkInside) {
  const SwapRace& race = GetParam();
  constexpr int kAttempts = 10, kMostAttempts = 60, kCalls = 24;
  const fs::path work_dir = fs::canonical(work());
  std::vector<sse::ToolCallSpec> calls;
  std::string dots;
  // A call and the ones after it each have to fall their way: twice as many for those.
  const size_t call_count = race.then.empty() ? kCalls : 2 * kCalls;
  for (int i = 0; calls.size() < call_count; ++i, dots += "./") {
    calls.push_back({"c" + std::to_string(calls.size()), race.tool, race.args(dots).dump()});
    for (const std::string& then : race.then)
      calls.push_back({"c" + std::to_string(calls.size()), then, base::Json{{"n", i}}.dump()});
  }
  reply_calls_every_run(calls);
  // A PATH that holds no program.
  const fs::path no_programs = home_.root().path() / "no-programs";
  fs::create_directories(no_programs);
  auto said = [&](const std::string& text) {
    return std::any_of(calls.begin(), calls.end(),
                       [&](const auto& call) { return tool_output(call.id).starts_with(text); });
  };
  if (!race.undone.empty()) {
    SCOPED_TRACE("the run without exchanges");
    race.lay_out(work_dir, work_dir / "a", "inside");
    auto r = run({"run", "-y", "go"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(said(race.undone)) << "no undo said \"" << race.undone << "\"";
    EXPECT_TRUE(race.undone_inside(work_dir)) << "the undo did not restore the file inside";
  }
  int worked = 0, exchanges = 0;
  int attempt = 0;
  for (; attempt < kAttempts || (worked == 0 && attempt < kMostAttempts); ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    for (const char* name : {"a", "src", "dst"}) fs::remove_all(work_dir / name);
    const fs::path top = home_.root().path() / ("swap" + std::to_string(attempt));
    race.lay_out(work_dir, work_dir / "a", "inside");
    race.lay_out(work_dir, top / "outside", "outside");
    const auto outside_before = tree_of(top / "outside");
    fs::create_directory_symlink(top / "outside", top / "swap");
    {
      EntryExchanger swapper(work_dir / "a", top / "swap");
      auto r = race.searchers_off ? run({"run", "-y", "go"}, {{"PATH", no_programs.string()}})
                                  : run({"run", "-y", "go"});
      swapper.stop();
      exchanges += swapper.exchanges();
      EXPECT_NE(r.status, -1) << r.err;
    }
    // `a` back in its place, whichever way the last exchange left it.
    if (fs::is_symlink(work_dir / "a"))
      ASSERT_EQ(::renameat2(AT_FDCWD, (work_dir / "a").c_str(), AT_FDCWD, (top / "swap").c_str(),
                            RENAME_EXCHANGE),
                0);
    EXPECT_EQ(tree_of(top / "outside"), outside_before) << "the folder outside changed";
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(top)) beside.push_back(e.path().filename());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"outside", "swap"}));
    for (const auto& [rel, text] : tree_of(work_dir))
      EXPECT_EQ(text.find("outside"), std::string::npos) << rel << " came from outside";
    bool answered = false;
    if (race.answered_inside)
      for (const auto& call : calls) {
        const std::string answer = tool_output(call.id);
        // Names laid out outside carry "_outside"; the folder outside is named by its path.
        EXPECT_EQ(answer.find("_outside"), std::string::npos) << answer;
        EXPECT_EQ(answer.find((top / "outside").string()), std::string::npos) << answer;
        answered = answered || race.answered_inside(answer);
      }
    if ((race.done_inside(work_dir) || answered) &&
        (race.said.empty() || std::any_of(race.said.begin(), race.said.end(), said)))
      ++worked;
  }
  EXPECT_GT(worked, 0) << "no run of " << attempt << " did its work inside, in " << exchanges
                       << " exchanges";
}

INSTANTIATE_TEST_SUITE_P(Races, FileToolsSwap, ::testing::ValuesIn(kSwapRaces),
                         [](const ::testing::TestParamInfo<SwapRace>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

}  // namespace
}  // namespace kavrin::test

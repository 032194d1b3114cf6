/*
 * Tests how workspace settings reach a session. read_workspace_files reads .kavrin/settings.json
 * from a temporary workspace, and load_workspace_settings turns that text into WorkspaceSettings,
 * or into defaults plus one warning. parse_setting_overrides reads --setting KEY=VALUE strings,
 * and the resolve_ and merge_ functions pick each value from the command line, overrides,
 * workspace and config in a fixed order. The process-wide statusline and instruction slots are
 * reset inside their own tests, so later tests start empty. GuardedSlot is checked with a type
 * whose copy can be made to throw.
 */
#include "config/workspace_settings.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/log.h"
#include "config/guarded_slot.h"
#include "config/session_slots.h"
#include "platform/process.h"
#include "support/log_capture.h"
#include "support/test_util.h"

namespace kavrin::config {
namespace {

using test::TempDir;

// Every invalid file logs this text and no valid file may log it; the tests match it as a
// substring of a log line.
const char* kWarning = "bad .kavrin/settings.json; using defaults";

TEST(WorkspaceSettings, ValidFilesAreRead) {
  struct Case {
    std::string text;
    WorkspaceSettings want;
  };
  // These cases cover unknown keys with any nested value (ignored), a null statusline (counted as
  // absent), whitespace around the object (allowed) and list fields given as JSON arrays. An empty
  // object gives all defaults.
  const Case cases[] = {
      {"{\"llm_model\": \"m\", \"other\": {\"x\": [1, null]}}", {.llm_model = "m"}},
      {" \r\n\t{\"statusline\": null, \"permission_mode\": \"plan\"}\n ",
       {.permission_mode = "plan"}},
      {"{\"append_system_prompt\": [\"be brief\"], \"disallowed_tools\": [\"a\", \"b\"]}",
       {.disallowed_tools = {"a", "b"}, .append_system_prompt = {"be brief"}}},
      {"{}", {}},
  };
  for (const auto& c : cases) {
    TempDir work;
    work.write(".kavrin/settings.json", c.text);
    kavrin::test::LogCapture logs;
    EXPECT_EQ(load_workspace_settings(read_workspace_files(work.path())), c.want) << c.text;
    EXPECT_FALSE(logs.contains(kWarning)) << c.text;
  }
}

TEST(WorkspaceSettings, InvalidFilesGiveDefaultsAndAWarning) {
  // Each text breaks a different rule: bytes before the object, a repeated key, null for a list
  // field (unlike the accepted null statusline), a string where an array is wanted, a number for a
  // string, text after the object, an unclosed object, and a top-level array.
  const std::string cases[] = {
      "\xEF\xBB\xBF{\"llm_model\": \"m\"}",
      "{\"llm_model\": \"m\", \"llm_model\": \"n\"}",
      "{\"llm_model\": \"m\", \"disallowed_tools\": null}",
      "{\"append_system_prompt\": \"one string\"}",
      "{\"llm_model\": 5}",
      "{\"llm_model\": \"m\"} x",
      "{\"llm_model\": \"m\"",
      "[]",
  };
  for (const auto& text : cases) {
    TempDir work;
    auto path = work.write(".kavrin/settings.json", text);
    kavrin::test::LogCapture logs;
    EXPECT_EQ(load_workspace_settings(read_workspace_files(work.path())), WorkspaceSettings{})
        << text;
    // Each bad file gives exactly one log line, carrying the WARN level, the file path and a
    // line-and-column position.
    ASSERT_EQ(logs.lines().size(), 1u) << text;
    const std::string line = logs.lines()[0];
    EXPECT_NE(line.find("WARN"), std::string::npos) << line;
    EXPECT_NE(line.find(kWarning), std::string::npos) << line;
    EXPECT_NE(line.find(path.string()), std::string::npos) << line;
    EXPECT_NE(line.find("line 1 column"), std::string::npos) << line;
    // A bad file is only reported; its contents are left byte for byte as written.
    EXPECT_EQ(test::read_file(path), text);
  }
}

TEST(WorkspaceSettings, MissingOrUnreadableFilesAreSilent) {
  TempDir none;
  TempDir bad_utf8;
  // Invalid UTF-8, a missing workspace file and a directory in the file's place all give defaults
  // with no log line at all.
  bad_utf8.write(".kavrin/settings.json", "{\"llm_model\": \"\xff\"}");
  TempDir is_dir;
  std::filesystem::create_directories(is_dir / ".kavrin/settings.json");
  // Neither a FIFO nor a link to an endless device is read (start-up would hang).
  TempDir fifo;
  std::filesystem::create_directories(fifo / ".kavrin");
  // mkfifo runs as a child process with a 10-second limit; the assert ends the test if the FIFO
  // could not be made.
  auto made = platform::run_capture({{"mkfifo", (fifo / ".kavrin/settings.json").string()}},
                                    std::chrono::seconds(10));
  ASSERT_TRUE(made.ok() && made->outcome.status.success());
  TempDir device;
  std::filesystem::create_directories(device / ".kavrin");
  // /dev/zero never reaches an end, so reading it would not return; the link also points outside
  // the workspace.
  std::filesystem::create_symlink("/dev/zero", device / ".kavrin/settings.json");
  for (const auto* dir : {&none, &bad_utf8, &is_dir}) {
    kavrin::test::LogCapture logs;
    EXPECT_EQ(load_workspace_settings(read_workspace_files(dir->path())), WorkspaceSettings{});
    EXPECT_TRUE(logs.lines().empty());
  }
  // The repository's FIFO or link out is named, so that a start that lost its settings says why.
  for (const auto& [dir, why] : {std::pair{&fifo, "is not a regular file; not read"},
                                 std::pair{&device, "leads outside the workspace; not read"}}) {
    kavrin::test::LogCapture logs;
    EXPECT_EQ(load_workspace_settings(read_workspace_files(dir->path())), WorkspaceSettings{});
    EXPECT_TRUE(logs.contains((dir->path() / ".kavrin/settings.json").string() + " " + why));
  }
}

TEST(SettingOverrides, ParsesTheFiveKeys) {
  // Keys and values are trimmed, and a later model replaces an earlier one. List values split on
  // commas and skip empty items, and repeated list flags accumulate without duplicates. A value is
  // split only at its first '=', so statusline keeps "a=b".
  auto r = parse_setting_overrides(
      {" model = m1 ", "model=m2", "disallowed_tools=a,,b,", "disallowed_tools= b , c",
       "append_system_prompt=X", "append_system_prompt = X",
       "append_system_prompt=", "statusline=echo a=b", "permission_mode=\u3000plan"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->model, "m2");
  EXPECT_EQ(r->disallowed_tools, (std::vector<std::string>{"a", "b", "c"}));
  // The second "X" trims to a duplicate of the first and is dropped, while the empty value is
  // kept.
  EXPECT_EQ(r->append_system_prompt, (std::vector<std::string>{"X", ""}));
  EXPECT_EQ(r->statusline, "echo a=b");
  EXPECT_EQ(r->permission_mode, "plan");

  auto empty = parse_setting_overrides({"model="});
  ASSERT_TRUE(empty.ok());
  // An empty model given on the command line still wins over the workspace and config names.
  EXPECT_EQ(resolve_model_name(empty->model, {.llm_model = "ws"}, "cfg"), "");
}

TEST(SettingOverrides, TheFirstBadValueEndsParsing) {
  struct Case {
    std::vector<std::string> values;
    std::string error;
  };
  // The error quotes the offending text. Keys are case-sensitive and are quoted after trimming. "x
  // y" fails before "Bad=1" is looked at.
  const Case cases[] = {
      {{"model=m", "statusline"}, "--setting 需要 KEY=VALUE 格式，得到 `statusline`"},
      {{" Model =m"},
       "不支持的 --setting 键 `Model`（支持 permission_mode / disallowed_tools / "
       "append_system_prompt / statusline / model）"},
      {{"x y", "Bad=1"}, "--setting 需要 KEY=VALUE 格式，得到 `x y`"},
  };
  for (const auto& c : cases) {
    auto r = parse_setting_overrides(c.values);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(Resolvers, LayersInOrder) {
  WorkspaceSettings ws{.permission_mode = "plan",
                       .disallowed_tools = {"b", "c"},
                       .append_system_prompt = {"w1", "s1"},
                       .llm_model = "ws-model"};
  SettingOverrides so{.disallowed_tools = {"c", "d", "a"}, .append_system_prompt = {"s1", "a1"}};
  KavrinConfig cfg;
  cfg.disallowed_tools = {"a", "a"};
  cfg.permission_mode = "default";

  // The model comes from the command line first, then the workspace, then the config.
  EXPECT_EQ(resolve_model_name("cli", ws, "cfg"), "cli");
  EXPECT_EQ(resolve_model_name(std::nullopt, ws, "cfg"), "ws-model");
  EXPECT_EQ(resolve_model_name(std::nullopt, {}, "cfg"), "cfg");

  // Config entries are kept as they are, duplicate included. The workspace and then the overrides
  // add only names not yet present: a,a, then b,c, then d.
  EXPECT_EQ(merge_disallowed_tools(cfg, ws, so),
            (std::vector<std::string>{"a", "a", "b", "c", "d"}));
  // The same rule applies here. The first list is kept whole (a1,a1), the overrides add s1, the
  // workspace adds w1, and the files text comes last. An empty files text adds nothing.
  EXPECT_EQ(merge_user_added_instructions({"a1", "a1"}, so, ws, "## files"),
            (std::vector<std::string>{"a1", "a1", "s1", "w1", "## files"}));
  EXPECT_EQ(merge_user_added_instructions({}, {}, {}, ""), std::vector<std::string>{});

  // The bypass flag beats the command-line mode. Below it the order is command line, overrides,
  // workspace, config.
  EXPECT_EQ(resolve_permission_mode("accept_edits", true, so, ws, cfg), "bypass");
  EXPECT_EQ(resolve_permission_mode("accept_edits", false, so, ws, cfg), "accept_edits");
  so.permission_mode = "bypass";
  EXPECT_EQ(resolve_permission_mode(std::nullopt, false, so, ws, cfg), "bypass");
  EXPECT_EQ(resolve_permission_mode(std::nullopt, false, {}, ws, cfg), "plan");
  EXPECT_EQ(resolve_permission_mode(std::nullopt, false, {}, {}, cfg), "default");
}

TEST(SessionSlots, StatuslineOverrideComesFirst) {
  // The override slot is process-wide, so it is cleared before the test ends and other tests see
  // no override.
  set_statusline_override("cmd1");
  EXPECT_EQ(effective_statusline("cmd2", "cmd3"), "cmd1");
  set_statusline_override(std::nullopt);
  EXPECT_EQ(effective_statusline("cmd2", "cmd3"), "cmd2");
  EXPECT_EQ(effective_statusline(std::nullopt, "cmd3"), "cmd3");
  EXPECT_EQ(effective_statusline(std::nullopt, std::nullopt), std::nullopt);
}

TEST(SessionSlots, UserAddedInstructionsAreSharedAcrossThreads) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // Several threads read the slot before anything is stored; then a value stored here is seen
    // from a fresh thread.
    threads.emplace_back([] { (void)user_added_instructions(); });
  }
  for (auto& t : threads) t.join();
  set_user_added_instructions({"a", "b"});
  std::vector<std::string> seen;
  std::thread([&] { seen = user_added_instructions(); }).join();
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  // This reset makes later tests start with no instructions.
  set_user_added_instructions({});
  EXPECT_TRUE(user_added_instructions().empty());
}

// A value whose copy fails once armed, standing for a holder that fails under the lock.
struct Fragile {
  // The flag is shared by every Fragile, so the test must set it back to false once it is done.
  static inline bool fail = false;
  Fragile() = default;
  Fragile(const Fragile&) {
    if (fail) throw std::runtime_error("copy failed");
  }
  Fragile& operator=(const Fragile&) = default;
  Fragile(Fragile&&) = default;
  Fragile& operator=(Fragile&&) = default;
};

TEST(GuardedSlot, ABrokenSlotStoresAndReportsNothing) {
  GuardedSlot<Fragile> slot;
  slot.store(Fragile{});
  EXPECT_TRUE(slot.load().has_value());
  Fragile::fail = true;
  // load copies the value; the throwing copy makes it return nothing and marks the slot broken.
  EXPECT_FALSE(slot.load().has_value());
  Fragile::fail = false;
  EXPECT_TRUE(slot.broken());
  // A broken slot stays broken: even with copies working again, a newly stored value is not
  // reported.
  slot.store(Fragile{});
  EXPECT_FALSE(slot.load().has_value());
}

}  // namespace
}  // namespace kavrin::config

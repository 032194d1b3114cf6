/*
 * Checks the hooks-file parser and loader. Event names must round-trip through a fixed table. A
 * hooks file may be either an object keyed by event name or an array indexed by event order, and
 * any malformed file is refused as a whole with an error that names a line. load_hooks combines a
 * global file from KAVRIN_CONFIG_DIR with a workspace file under .kavrin. The last test pins the
 * exact text format_hooks_listing builds from both sources.
 */
#include "gate/hooks_file.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "support/log_capture.h"
#include "support/test_util.h"

using namespace kavrin;
using gate::HookEvent;
using gate::HookSpec;

namespace {

TEST(HooksFile, EventNamesInTableOrder) {
  // The order must match the HookEvent enumerators, because index i is used both as the array
  // position and as the cast enum value.
  const char* names[] = {"PreToolUse",         "PostToolUse",      "Stop",
                         "SessionStart",       "SessionEnd",       "UserPromptSubmit",
                         "Notification",       "SubagentStop",     "PreCompact",
                         "PostToolUseFailure", "PermissionRequest"};
  for (size_t i = 0; i < gate::kHookEventCount; ++i) {
    EXPECT_EQ(gate::hook_event_name(static_cast<HookEvent>(i)), names[i]);
    EXPECT_EQ(gate::hook_event_from_name(names[i]), static_cast<HookEvent>(i));
  }
  // Name lookup is case-sensitive, so a lowercased name gives nullopt rather than PreToolUse.
  EXPECT_EQ(gate::hook_event_from_name("pretooluse"), std::nullopt);
}

TEST(HooksFile, ReadsObjectAndArrayForms) {
  // In object form, unknown top-level keys ("stop" in the wrong case, "other") and unknown spec
  // fields ("x") are skipped, and a null matcher reads as no matcher.
  auto f =
      gate::parse_hooks_file(R"( {"PreToolUse": [{"command": "a", "matcher": "read_*", "x": [1]}],
      "Stop": [{"command": "b", "matcher": null}], "stop": 5, "other": {"k": 1}} )");
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(f->of(HookEvent::PreToolUse), (std::vector<HookSpec>{{"a", "read_*"}}));
  EXPECT_EQ(f->of(HookEvent::Stop), (std::vector<HookSpec>{{"b", std::nullopt}}));
  EXPECT_TRUE(f->of(HookEvent::PostToolUse).empty());

  // In array form, position k holds event k's specs, and a spec may be a [command, matcher] pair
  // or an object. Here index 0 is PreToolUse, index 1 (PostToolUse) is empty and index 2 is Stop.
  auto a = gate::parse_hooks_file(R"([[["c", "write_file"]], [], [{"command": "d"}]])");
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->of(HookEvent::PreToolUse), (std::vector<HookSpec>{{"c", "write_file"}}));
  EXPECT_EQ(a->of(HookEvent::Stop), (std::vector<HookSpec>{{"d", std::nullopt}}));
}

TEST(HooksFile, RefusesBrokenFilesAsAWhole) {
  // Each text breaks one rule: empty or blank input, bytes ahead of the JSON, null instead of a
  // list, a missing or non-string command, a duplicate key inside a spec or at top level, a
  // non-string matcher, a non-object entry, trailing text, twelve arrays against the eleven names
  // in the table, a one-element pair, and a bare string at top level.
  const char* bad[] = {
      "",
      "   \n",
      "\xEF\xBB\xBF{}",
      R"({"PreToolUse": null})",
      R"({"PreToolUse": [{"matcher": "x"}]})",
      R"({"PreToolUse": [{"command": 5}]})",
      R"({"PreToolUse": [{"command": "a", "command": "b"}]})",
      R"({"PreToolUse": [{"command": "a", "matcher": 3}]})",
      R"({"PreToolUse": [], "PreToolUse": []})",
      R"({"PreToolUse": [{"command": "a"}], "Stop": [{"command": "b"}, 7]})",
      R"({} x)",
      R"([[],[],[],[],[],[],[],[],[],[],[],[]])",
      R"([[["only"]]])",
      R"("text")",
  };
  for (const char* text : bad) {
    auto f = gate::parse_hooks_file(text);
    EXPECT_FALSE(f.ok()) << text;
    if (!f.ok()) {
      // Every refusal message carries a location, not only the parse failures.
      EXPECT_NE(f.error().message().find(" at line "), std::string::npos);
    }
  }
}

TEST(HooksFile, BadWorkspaceFileIsIgnoredWhileGlobalApplies) {
  test::TempDir cfg, work;
  test::EnvGuard env("KAVRIN_CONFIG_DIR", cfg.path().string());
  cfg.write("hooks.json", R"({"PreToolUse": [{"command": "g"}]})");
  // The leading bytes make the workspace file fail, so it is logged with its path and dropped
  // while the global file still loads.
  work.write(".kavrin/hooks.json", "\xEF\xBB\xBF{\"PreToolUse\": [{\"command\": \"w\"}]}");
  kavrin::test::LogCapture logs;
  auto hooks = gate::load_hooks(work.path());
  EXPECT_EQ(hooks.global.of(HookEvent::PreToolUse), (std::vector<HookSpec>{{"g", std::nullopt}}));
  EXPECT_TRUE(hooks.workspace.empty());
  EXPECT_TRUE(logs.contains("invalid hooks file, ignored"));
  EXPECT_TRUE(logs.contains((work.path() / ".kavrin/hooks.json").string()));

  // Edits take effect at the next load (in a trusted work dir); without a work dir only the
  // global file counts.
  test::EnvGuard trusted("KAVRIN_TRUST_WORKSPACE", "1");
  // With trust set through the environment, each load_hooks call rereads the workspace file, so
  // the rewritten valid file is picked up.
  work.write(".kavrin/hooks.json", R"({"PreToolUse": [{"command": "w"}]})");
  EXPECT_TRUE(gate::load_hooks(work.path()).has(HookEvent::PreToolUse));
  EXPECT_EQ(gate::load_hooks(work.path()).workspace.of(HookEvent::PreToolUse).size(), 1u);
  // A nullopt work dir never reads a workspace file, even with trust set.
  EXPECT_TRUE(gate::load_hooks(std::nullopt).workspace.empty());

  test::TempDir empty_cfg;
  // Pointing the config dir at an empty directory leaves no global hooks, so has() reports false.
  test::EnvGuard env2("KAVRIN_CONFIG_DIR", empty_cfg.path().string());
  auto none = gate::load_hooks(std::nullopt);
  EXPECT_TRUE(none.global.empty());
  EXPECT_FALSE(none.has(HookEvent::PreToolUse));
}

TEST(HooksFile, Listing) {
  gate::HooksFile g, w;
  // With nothing configured, the listing is a single placeholder line.
  EXPECT_EQ(gate::format_hooks_listing(g, &w), "  （未配置任何 hooks）");
  g.of(HookEvent::PreToolUse).push_back({"lint.sh", "write_file"});
  w.of(HookEvent::PreToolUse).push_back({"check.sh", std::nullopt});
  w.of(HookEvent::Stop).push_back({"notify", std::nullopt});
  // Events come out in table order with global entries before workspace ones, each tagged and
  // indented under its event heading; matchers are not shown.
  EXPECT_EQ(
      gate::format_hooks_listing(g, &w),
      "  PreToolUse：\n    [全局] lint.sh\n    [工作区] check.sh\n  Stop：\n    [工作区] notify");
  // A null workspace pointer lists only the global entries.
  EXPECT_EQ(gate::format_hooks_listing(g, nullptr), "  PreToolUse：\n    [全局] lint.sh");
}

}  // namespace

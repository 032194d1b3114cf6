/*
 * Tests the allow-rules file and the in-memory rule store. The file side checks four things:
 * serialization to a fixed pretty-printed JSON layout, saving and loading through a path built
 * from a config directory, parsing that tolerates missing or extra fields but rejects malformed
 * ones, and keeping an unreadable file as a backup on save. The store side checks adding, removing
 * and clearing rules, and that a console permission policy keeps its own copy of the rules it was
 * given.
 */
#include "gate/allow_rules.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "support/log_capture.h"
#include "support/test_util.h"

using namespace kavrin::gate;
using kavrin::test::TempDir;

// The serialized text must match byte for byte: two-space indentation, one field per line and no
// trailing newline; an empty rule set still writes an empty "rules" array.
TEST(AllowRulesFile, RoundTripsByteExact) {
  AllowRules rules{{{"run_command", "command", "npm test"}, {"write_file", "path", "docs"}}};
  const std::string text =
      "{\n"
      "  \"rules\": [\n"
      "    {\n"
      "      \"tool\": \"run_command\",\n"
      "      \"scope\": \"command\",\n"
      "      \"value\": \"npm test\"\n"
      "    },\n"
      "    {\n"
      "      \"tool\": \"write_file\",\n"
      "      \"scope\": \"path\",\n"
      "      \"value\": \"docs\"\n"
      "    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(serialize_allow_rules(rules), text);
  EXPECT_EQ(serialize_allow_rules({}), "{\n  \"rules\": []\n}");

  TempDir dir;
  // The "cfg" directory is never created by the test itself, yet after the save it exists and
  // holds exactly the saved file.
  auto path = allow_rules_path(dir / "cfg");
  kavrin::test::LogCapture logs;
  ASSERT_TRUE(save_allow_rules(rules, path).ok());
  EXPECT_TRUE(logs.contains("allow rules saved"));
  EXPECT_EQ(kavrin::test::read_file(path), text);
  EXPECT_EQ(load_allow_rules(path), rules);
  // Nothing but the file itself is left beside it.
  int entries = 0;
  // Counting entries proves the save leaves no temporary or backup file next to the real one;
  // e.exists() adds 1 per entry.
  for (auto& e : std::filesystem::directory_iterator(dir / "cfg")) entries += e.exists();
  EXPECT_EQ(entries, 1);
}

// A missing scope defaults to "path" and unknown fields are ignored, and the array-of-arrays form
// is accepted. A missing value, a duplicated key, bytes before the JSON, an invalid byte inside a
// string, a wrong field type, a two-element triple or trailing text rejects the whole file.
TEST(AllowRulesFile, LenientInWhatIsMissingStrictInWhatIsThere) {
  struct Case {
    const char* text;
    std::optional<AllowRules> want;  // nullopt: the file counts as absent
  } cases[] = {
      {"{}", AllowRules{}},
      {R"({"rules":[{"tool":"write_file","value":"src"}]})",
       AllowRules{{{"write_file", "path", "src"}}}},
      {R"({"x":1,"rules":[{"tool":"t","scope":"command","value":"v","extra":[1]}]})",
       AllowRules{{{"t", "command", "v"}}}},
      {R"([[["t","command","v"]]])", AllowRules{{{"t", "command", "v"}}}},
      {R"([[{"tool":"t","value":"v"}]])", AllowRules{{{"t", "path", "v"}}}},
      {R"({"rules":[{"tool":"t"}]})", std::nullopt},
      {R"({"rules":[],"rules":[]})", std::nullopt},
      {R"({"rules":[{"tool":"t","tool":"u","value":"v"}]})", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {"{\"rules\":[{\"tool\":\"t\xff\",\"value\":\"v\"}]}", std::nullopt},
      {R"({"rules":[{"tool":5,"value":"v"}]})", std::nullopt},
      {R"([[["t","command"]]])", std::nullopt},
      {R"({"rules":[]} x)", std::nullopt},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto path = dir.write("allow_rules.json", c.text);
    // load never reports failure: a rejected file gives the same empty rule set as an absent one,
    // while parse reports it as an error.
    EXPECT_EQ(load_allow_rules(path), c.want.value_or(AllowRules{})) << c.text;
    EXPECT_EQ(parse_allow_rules(c.text).ok(), c.want.has_value()) << c.text;
  }
  EXPECT_EQ(load_allow_rules(dir / "missing.json"), AllowRules{});
  auto dup = parse_allow_rules(R"({"rules":[],"rules":[]})");
  // The parse error names the repeated field, quoted in backticks.
  EXPECT_NE(dup.error().message().find("duplicate field `rules`"), std::string::npos);
}

TEST(AllowRulesFile, FailedSaveIsReported) {
  TempDir dir;
  // Because "blocker" is a plain file, no directory can be made under it, so the save must come
  // back not ok.
  dir.write("blocker", "a file where a directory should be");
  EXPECT_FALSE(save_allow_rules({{{"a", "path", "b"}}}, dir / "blocker/allow_rules.json").ok());
}

TEST(AllowRulesFile, AnUnreadableFileIsKeptBesideTheSavedOne) {
  TempDir dir;
  // The trailing comma after the last rule makes this text unparseable.
  const std::string broken = "{\"rules\": [{\"tool\": \"run_command\", \"value\": \"npm\"},]}";
  auto path = dir.write("allow_rules.json", broken);
  EXPECT_TRUE(load_allow_rules(path).rules.empty());
  kavrin::test::LogCapture cap;
  ASSERT_TRUE(save_allow_rules({{{"read_file", "path", "src"}}}, path).ok());
  // Before overwriting an unparseable file, save copies its exact content to the ".bak" sibling,
  // so nothing the user wrote is lost.
  EXPECT_EQ(dir.read("allow_rules.json.bak"), broken);
  EXPECT_EQ(load_allow_rules(path).rules.size(), 1u);
  EXPECT_TRUE(cap.contains("unreadable allow rules file kept"));
  // A readable file is simply replaced: no backup.
  ASSERT_TRUE(save_allow_rules({}, dir / "fresh.json").ok());
  // The second save replaces a file that parses, so no backup is made.
  ASSERT_TRUE(save_allow_rules({{{"a", "path", "b"}}}, dir / "fresh.json").ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "fresh.json.bak"));
}

// add_allow_rule returns false for an exact duplicate of the tool, scope and value.
// remove_allow_rule drops every matching entry in one call and reports whether it removed any.
TEST(AllowRulesStore, AddRemoveClear) {
  AllowRules r;
  EXPECT_TRUE(add_allow_rule(r, {"t", "path", "a"}));
  EXPECT_FALSE(add_allow_rule(r, {"t", "path", "a"}));
  EXPECT_EQ(r.rules.size(), 1u);
  r.rules.push_back({"t", "path", "a"});  // duplicates as a file may hold them
  r.rules.push_back({"u", "path", "a"});
  // Both "t" entries go in this one call, so the repeated remove finds nothing.
  EXPECT_TRUE(remove_allow_rule(r, "t", "path", "a"));
  EXPECT_EQ(r.rules, (std::vector<AllowRule>{{"u", "path", "a"}}));
  EXPECT_FALSE(remove_allow_rule(r, "t", "path", "a"));
  clear_allow_rules(r);
  EXPECT_TRUE(r.rules.empty());
}

TEST(AllowRulesStore, ConsolePolicyCopiesOnce) {
  AllowRules r{{{"t", "path", "a"}}};
  // The policy holds a copy: clearing r afterwards leaves the policy with its one rule.
  auto p = new_permission_policy(false, r);
  r.rules.clear();
  ASSERT_TRUE(p.allow_rules);
  EXPECT_EQ(p.allow_rules->size(), 1u);
  // With the first argument true and no rules given, the policy holds no rules pointer.
  EXPECT_FALSE(new_permission_policy(true, std::nullopt).allow_rules);
}

TEST(AllowRulesFile, LivesBesideConfigToml) {
  TempDir dir;
  // The argument-free path, save and load all take their directory from KAVRIN_CONFIG_DIR, which
  // EnvGuard sets for this scope only.
  kavrin::test::EnvGuard env("KAVRIN_CONFIG_DIR", dir.path().string());
  EXPECT_EQ(allow_rules_path(), dir / "allow_rules.json");
  kavrin::test::LogCapture quiet;
  ASSERT_TRUE(save_allow_rules({{{"t", "path", "v"}}}).ok());
  EXPECT_EQ(load_allow_rules(), (AllowRules{{{"t", "path", "v"}}}));
}

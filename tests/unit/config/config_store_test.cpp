/*
 * Tests where the configuration lives and how load_config and save_config treat its file. The
 * ConfigStore fixture points KAVRIN_CONFIG_DIR at a fresh temporary directory and clears the LLM
 * variables, so a load sees only what each test writes; reread parses the saved text with
 * deserialize_config_toml. Loading adds default profiles and applies repairs and migrations, and
 * it rewrites the file with mode 0600 only when something changed. Values from the environment
 * never reach the file, and a failed rewrite during load only logs a warning. load_config_at takes
 * an explicit path plus an optional older location to migrate from.
 */
#include "config/config_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "base/log.h"
#include "config/config_commands.h"
#include "config/config_dir.h"
#include "config/config_migrate.h"
#include "config/config_toml.h"
#include "platform/fs.h"
#include "support/log_capture.h"
#include "support/test_util.h"

namespace kavrin::config {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::TempDir;

// Only permission bits are kept, with file-type bits masked off, so results compare with plain
// octal modes.
unsigned mode_of(const fs::path& p) {
  return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::mask);
}

void set_mode(const fs::path& p, unsigned mode) {
  // replace sets exactly the given bits.
  fs::permissions(p, static_cast<fs::perms>(mode), fs::perm_options::replace);
}

// A config dir of its own and none of the machine's LLM variables.
class ConfigStore : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path dir = tmp / "cfg";
  fs::path file = dir / "config.toml";
  // Members are built in declaration order, so dir already holds its path when this guard reads
  // it.
  EnvGuard g_dir{"KAVRIN_CONFIG_DIR", dir.string()};
  EnvGuard g1{"KAVRIN_LLM_API_KEY", std::nullopt};
  EnvGuard g2{"OPENAI_API_KEY", std::nullopt};
  EnvGuard g3{"KAVRIN_LLM_API_BASE", std::nullopt};
  EnvGuard g4{"OPENAI_API_BASE", std::nullopt};
  EnvGuard g5{"KAVRIN_LLM_MODEL", std::nullopt};

  void write(const std::string& text) { tmp.write("cfg/config.toml", text); }
  std::string content() { return test::read_file(file); }
  // On a parse failure the test is marked failed, and an empty record is returned so the caller
  // can go on.
  KavrinConfig reread() {
    auto r = deserialize_config_toml(content());
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : KavrinConfig{};
  }
};

TEST(ConfigDir, FollowsTheVariablesInOrder) {
  TempDir tmp;
  std::string home = tmp.path().string();
  struct Case {
    std::optional<std::string> kavrin, xdg;
    std::string want;
  };
  // A non-blank KAVRIN_CONFIG_DIR is used verbatim, blanks included. A blank, empty or
  // invalid-text value falls through to XDG_CONFIG_HOME plus "kavrin". A relative or empty XDG
  // value falls back to HOME/.config/kavrin.
  const Case cases[] = {
      {"/x/cfg", "/xdg", "/x/cfg"},
      {"  /x/sp  ", std::nullopt, "  /x/sp  "},
      {" \t ", "/xdg", "/xdg/kavrin"},
      {"", "/xdg", "/xdg/kavrin"},
      {std::string("/x/\xff"), "/xdg", "/xdg/kavrin"},
      {std::nullopt, "relative/xdg", home + "/.config/kavrin"},
      {std::nullopt, "", home + "/.config/kavrin"},
      {std::nullopt, std::nullopt, home + "/.config/kavrin"},
  };
  // HOME is set once for every row.
  EnvGuard h("HOME", home);
  for (const auto& c : cases) {
    EnvGuard a("KAVRIN_CONFIG_DIR", c.kavrin);
    EnvGuard b("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(config_dir().string(), c.want);
    EXPECT_EQ(config_file_path(), fs::path(c.want) / "config.toml");
  }
  EXPECT_FALSE(legacy_config_path().has_value());
}

TEST_F(ConfigStore, NoFileGivesDefaultsAndCreatesNothing) {
  // Two loads show that the first wrote nothing: the directory still does not exist.
  for (int i = 0; i < 2; ++i) {
    auto r = load_config();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->llm_profiles.size(), 1u);
    EXPECT_EQ(r->active_profile_id, std::optional<std::string>("default"));
    EXPECT_EQ(r->mcp_profiles.size(), 1u);
    EXPECT_EQ(r->mcp_profiles[0].label, "Tarnwhistle");
    EXPECT_FALSE(fs::exists(dir));
  }
}

TEST_F(ConfigStore, EmptyFileGetsDefaultProfilesAndIsRewrittenPrivately) {
  write("");
  // The file starts world-readable. The rewrite that adds the default profiles must leave it at
  // 0600.
  set_mode(file, 0644);
  auto r = load_config();
  ASSERT_TRUE(r.ok()) << r.error().message();
  KavrinConfig want = default_config();
  ensure_default_llm_profile(want);
  ensure_default_mcp_profile(want);
  // The returned record and the rewritten file both equal the defaults plus the default profiles.
  EXPECT_EQ(*r, want);
  EXPECT_EQ(reread(), want);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(r->llm_profiles[0].label, "DeepSeek");
}

TEST_F(ConfigStore, SavingCreatesAPrivateDirectoryButLeavesAnExistingOneAlone) {
  // A save creates a missing directory at 0700. A later save leaves an existing directory's mode
  // as it is.
  ASSERT_TRUE(save_config(default_config()).ok());
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  set_mode(dir, 0755);
  ASSERT_TRUE(save_config(default_config()).ok());
  EXPECT_EQ(mode_of(dir), 0755u);
  EXPECT_EQ(reread(), default_config());
}

TEST_F(ConfigStore, ASymlinkedFileIsWrittenThrough) {
  // The retired alias in the linked file is migrated on load. The rewrite goes into the link's
  // target, and the link itself stays.
  fs::path real = tmp.write("dotfiles/config.toml", "llm_model = \"deepseek-reasoner\"\n");
  fs::create_directories(dir);
  fs::create_symlink(real, file);
  ASSERT_TRUE(load_config().ok());
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_NE(test::read_file(real).find("llm_model = \"deepseek-v4-flash\""), std::string::npos);
}

TEST_F(ConfigStore, RetiredModelMigratesWithItsInfoLine) {
  // Both the top-level model and the profile's model are retired aliases. Both become the current
  // default, and the change is logged and saved.
  write(
      "llm_model = \"deepseek-reasoner\"\n[[llm_profiles]]\nid = \"default\"\n"
      "model = \"deepseek-chat\"\n[[mcp_profiles]]\nid = \"default\"\n");
  kavrin::test::LogCapture logs;
  auto r = load_config();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->llm_model, "deepseek-v4-flash");
  EXPECT_TRUE(logs.contains("migrated retired DeepSeek model alias"));
  EXPECT_TRUE(logs.contains("deepseek-reasoner"));
  EXPECT_TRUE(logs.contains("config saved"));
  KavrinConfig saved = reread();
  EXPECT_EQ(saved.llm_model, "deepseek-v4-flash");
  EXPECT_EQ(saved.llm_profiles[0].model, "deepseek-v4-flash");
}

TEST_F(ConfigStore, UntouchedFileIsNotRewritten) {
  // A differently cased alias is not retired, and both active ids name existing profiles, so
  // nothing needs repair. The text, comment included, stays byte for byte.
  const std::string text =
      "# mine\nllm_model = \"Deepseek-Reasoner\"\nactive_profile_id = \"a\"\nactive_mcp_id = "
      "\"m\"\n"
      "[[llm_profiles]]\nid = \"a\"\n[[mcp_profiles]]\nid = \"m\"\n";
  write(text);
  auto r = load_config();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->llm_model, "Deepseek-Reasoner");
  EXPECT_EQ(content(), text);
}

TEST_F(ConfigStore, BrokenFilesFailAndStayAsTheyWere) {
  // A syntax error, a negative count and a string with an invalid byte: each load fails and leaves
  // the file as written.
  for (std::string text : {std::string("llm_model = \"x\"\nmax_iterations = = 3\n"),
                           std::string("max_iterations = -2\n"), std::string("a = \"\xff\"\n")}) {
    write(text);
    auto r = load_config();
    ASSERT_FALSE(r.ok());
    if (text[0] == 'l') {
      EXPECT_NE(r.error().message().find("line 2, column"), std::string::npos)
          << r.error().message();
    }
    EXPECT_EQ(content(), text);
  }
}

TEST_F(ConfigStore, TheEnvironmentsKeyIsNeverWritten) {
  EnvGuard key("KAVRIN_LLM_API_KEY", "sk-env-secret");
  // An empty file: the default profile is made from the environment and the file is saved.
  write("");
  auto r = load_config();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->llm_api_key, std::optional<std::string>("sk-env-secret"));
  EXPECT_EQ(r->llm_profiles[0].api_key, std::optional<std::string>("sk-env-secret"));
  // The key is in the loaded record and the profile, but not in the saved text.
  EXPECT_EQ(content().find("sk-env-secret"), std::string::npos) << content();
  EXPECT_FALSE(reread().llm_api_key.has_value());

  // A later change and save keeps it out too; the file's own key stays where it was.
  write(
      "llm_api_key = \"sk-file\"\n[[llm_profiles]]\nid = \"default\"\napi_key = \"sk-file\"\n"
      "[[llm_profiles]]\nid = \"other\"\napi_key = \"sk-other\"\n");
  r = load_config();
  ASSERT_TRUE(r.ok());
  // After an unrelated set and a switch to the default profile, the save keeps the file's own keys
  // where they were and none from the environment.
  ASSERT_TRUE(config_set(*r, "llm_model", "m2").ok());
  ASSERT_TRUE(use_llm_profile(*r, "default").ok());
  ASSERT_TRUE(save_config(*r).ok());
  KavrinConfig saved = reread();
  EXPECT_EQ(content().find("sk-env-secret"), std::string::npos) << content();
  EXPECT_EQ(saved.llm_api_key, std::optional<std::string>("sk-file"));
  EXPECT_EQ(saved.llm_profiles[0].api_key, std::optional<std::string>("sk-file"));
  EXPECT_EQ(saved.llm_profiles[1].api_key, std::optional<std::string>("sk-other"));

  // A key the user sets in this run is written, even when it equals the environment's.
  for (const char* given : {"sk-user", "sk-env-secret"}) {
    r = load_config();
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(config_set(*r, "llm_api_key", given).ok());
    ASSERT_TRUE(save_config(*r).ok());
    EXPECT_EQ(reread().llm_api_key, std::optional<std::string>(given));
  }
}

TEST_F(ConfigStore, OpenAiKeyIsKeptOutAndAnEmptyKavrinKeyHidesIt) {
  EnvGuard key("OPENAI_API_KEY", "sk-openai");
  write("");
  auto r = load_config();
  ASSERT_TRUE(r.ok());
  // OPENAI_API_KEY also fills the key without being saved.
  EXPECT_EQ(r->llm_api_key, std::optional<std::string>("sk-openai"));
  EXPECT_EQ(content().find("sk-openai"), std::string::npos);

  // An empty KAVRIN_LLM_API_KEY wins over OPENAI_API_KEY and gives an empty key, not an absent
  // one.
  EnvGuard empty("KAVRIN_LLM_API_KEY", "");
  r = load_config();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->llm_api_key, std::optional<std::string>(""));
}

TEST_F(ConfigStore, EnvironmentModelAndBaseStayOutOfTheSavedFile) {
  EnvGuard model("KAVRIN_LLM_MODEL", "env-model");
  EnvGuard base("OPENAI_API_BASE", "http://127.0.0.1:1/v1");
  write("llm_model = \"file-model\"\n");
  auto r = load_config();
  ASSERT_TRUE(r.ok());
  // The environment model and base override the loaded values. The saved file keeps the file's
  // model and the default base, at top level and in the profile.
  EXPECT_EQ(r->llm_model, "env-model");
  EXPECT_EQ(r->llm_api_base, "http://127.0.0.1:1/v1");
  KavrinConfig saved = reread();
  EXPECT_EQ(saved.llm_model, "file-model");
  EXPECT_EQ(saved.llm_profiles.at(0).model, "file-model");
  EXPECT_EQ(saved.llm_api_base, kDeepseekRoot);
  EXPECT_EQ(saved.llm_profiles.at(0).api_base, kDeepseekRoot);
}

TEST_F(ConfigStore, RepairsThatSave) {
  struct Case {
    const char* text;
    void (*check)(const KavrinConfig&);
  };
  // The appended profiles mean each row needs only its own repair to cause the save.
  const std::string profiles =
      "[[mcp_profiles]]\nid = \"default\"\n[[llm_profiles]]\nid = \"default\"\n";
  // A /v1 base on the default provider's host goes to its root, and a legacy platform base becomes
  // canonical. An active id is matched case-insensitively, and an unknown active MCP id falls back
  // to "default".
  const Case cases[] = {
      {"llm_api_base = \"HTTPS://API.DEEPSEEK.COM/V1/\"\n",
       [](const KavrinConfig& c) { EXPECT_EQ(c.llm_api_base, "https://api.deepseek.com"); }},
      {"api_base = \"HTTP://TARNWHISTLE.COM/\"\n",
       [](const KavrinConfig& c) { EXPECT_EQ(c.api_base, "https://www.tarnwhistle.com"); }},
      {"active_profile_id = \"DEFAULT\"\n",
       [](const KavrinConfig& c) { EXPECT_EQ(c.active_profile_id, "default"); }},
      {"active_mcp_id = \"nope\"\n",
       [](const KavrinConfig& c) { EXPECT_EQ(c.active_mcp_id, "default"); }},
  };
  for (const auto& c : cases) {
    write(c.text + profiles);
    auto r = load_config();
    ASSERT_TRUE(r.ok());
    c.check(*r);
    // Each repair must show both in the returned record and in the saved file.
    c.check(reread());
  }
}

TEST_F(ConfigStore, AFailedSaveDuringLoadOnlyWarns) {
  // A plain file stands where the directory should be.
  tmp.write("blocker", "x");
  fs::path blocked = tmp / "blocker" / "sub" / "config.toml";
  EnvGuard d("KAVRIN_CONFIG_DIR", blocked.parent_path().string());
  auto saved = save_config(default_config());
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().message().find("Not a directory"), std::string::npos)
      << saved.error().message();

  kavrin::test::LogCapture logs;
  fs::path legacy = tmp.write("old/config.toml", "llm_model = \"m\"\n");
  // The older file's values are returned even though saving to the blocked location fails; only a
  // warning is logged.
  auto r = load_config_at(blocked, legacy);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->llm_model, "m");
  EXPECT_TRUE(logs.contains("failed to persist migrated legacy config"));
}

TEST_F(ConfigStore, AFailedSaveOfAnExistingFileOnlyWarns) {
  fs::path f = tmp.write("ro/config.toml", "");
  // No file may grow past one byte (a read-only directory would not stop root).
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, going past the size limit makes the write fail instead of ending the
  // process.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit tiny = old;
  tiny.rlim_cur = 1;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  kavrin::test::LogCapture logs;
  // The empty file gets default profiles and would be rewritten, but the write fails under the
  // limit. The limit and handler are restored before any assertion, so a failing ASSERT cannot
  // leave them in place.
  auto r = load_config_at(f, std::nullopt);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->llm_profiles.size(), 1u);
  EXPECT_TRUE(logs.contains("failed to persist migrated config"));
  // The original file stays empty, and the directory holds nothing but it.
  EXPECT_EQ(test::read_file(f), "");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp / "ro")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"config.toml"});  // no temporary file stays behind
}

TEST_F(ConfigStore, AnOlderLocationMovesOverOnce) {
  // With no file at the new location, the older file is read. Its http platform base becomes
  // canonical, its token is copied into the MCP profile, the result is saved at the new location,
  // and the older file stays unchanged.
  fs::path legacy = tmp.write("old/config.toml",
                              "api_base = \"http://www.tarnwhistle.com\"\napi_token = \"t0\"\n");
  const std::string legacy_text = test::read_file(legacy);
  auto r = load_config_at(file, legacy);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->api_base, "https://www.tarnwhistle.com");
  EXPECT_EQ(r->mcp_profiles.at(0).api_token, std::optional<std::string>("t0"));
  EXPECT_EQ(reread(), *r);
  EXPECT_EQ(test::read_file(legacy), legacy_text);

  // A token kept only at the older location is taken over by an existing file.
  write("api_token = \" \"\n[[mcp_profiles]]\nid = \"default\"\n[[llm_profiles]]\nid = \"d\"\n");
  kavrin::test::LogCapture logs;
  r = load_config_at(file, legacy);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->api_token, std::optional<std::string>("t0"));
  EXPECT_EQ(r->mcp_profiles[0].api_token, std::optional<std::string>("t0"));
  EXPECT_TRUE(logs.contains("migrated api_token from legacy provision path"));
  EXPECT_EQ(reread().api_token, std::optional<std::string>("t0"));
}

}  // namespace
}  // namespace kavrin::config

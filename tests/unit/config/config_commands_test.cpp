/*
 * Tests the configuration commands on a KavrinConfig record. config_set normalises and stores one
 * key, and config_get reads it back. A refused value leaves the record untouched. The key table
 * fixes the listing order and which keys are secret. Writing top-level LLM or platform fields also
 * updates the active profiles. Further tests cover switching and finding LLM profiles, adding MCP
 * servers with checks and in-place replacement, trimming endpoint suffixes from LLM bases, and the
 * migrations that rewrite retired model aliases and legacy platform hosts.
 */
#include "config/config_commands.h"

#include <gtest/gtest.h>

#include "config/config_migrate.h"

namespace kavrin::config {
namespace {

// The suffix that follows the offending key in every unknown-key error, from both config_set and
// config_get.
const char* kUnknown =
    ". Valid keys: api_base, api_token, llm_provider, llm_api_base, llm_api_key, llm_model, "
    "max_iterations, work_dir, sediment_visibility, statusline, permission_mode, "
    "disallowed_tools";

// A record with both profile lists in place, as load_config returns it.
KavrinConfig loaded() {
  // Both ensure calls are needed so that writes to top-level fields have an active LLM and MCP
  // profile to follow.
  KavrinConfig c = default_config();
  ensure_default_llm_profile(c);
  ensure_default_mcp_profile(c);
  return c;
}

TEST(ConfigSet, StoresNormalisedValuesThatGetReadsBack) {
  // Most values lose surrounding blanks, but llm_provider and llm_model are kept verbatim. A blank
  // api_base falls back to the default. A blank llm_api_key reads back as "(not set)". A retired
  // model alias is replaced only on an exact match. Enum values are lowercased, and "PUBLIC" is
  // stored as explore. Only "true" after trimming enables local vision. disallowed_tools splits on
  // commas, drops empty items, keeps duplicates and joins with ", ".
  struct Case {
    const char* key;
    const char* value;
    const char* got;  // what config_get gives afterwards
  };
  // llm_api_base loses one endpoint ending, case ignored. On the default provider's host a
  // trailing /v1 also goes, so that host reaches its root, while other hosts keep /v1.
  // local_vision_api_base keeps /v1 even on that host.
  const Case cases[] = {
      {"api_base", "   ", "https://www.tarnwhistle.com"},
      {"api_base", " https://h.example/api// ", "https://h.example/api"},
      {"api_token", "  tok  ", "tok"},
      {"api_token", " \t", ""},
      {"llm_provider", " Kimi ", " Kimi "},
      {"llm_api_base", "https://api.deepseek.com/v1/chat/completions/", "https://api.deepseek.com"},
      {"llm_api_base", "https://h.example/v1/responses", "https://h.example"},
      {"llm_api_base", "https://h.example/v1/CHAT/COMPLETIONS", "https://h.example/v1"},
      {"llm_api_base", "https://h.example/v1/completions", "https://h.example/v1"},
      {"llm_api_base", "https://h.example/api/responses", "https://h.example/api"},
      {"llm_api_base", "  ", ""},
      {"llm_api_key", " sk-1 ", "sk-1"},
      {"llm_api_key", "  ", "(not set)"},
      {"llm_model", "deepseek-chat", "deepseek-v4-flash"},
      {"llm_model", "deepseek-reasoner", "deepseek-v4-flash"},
      {"llm_model", " deepseek-chat", " deepseek-chat"},
      {"max_iterations", "+7", "7"},
      {"max_iterations", "0", "0"},
      {"max_iterations", "18446744073709551615", "18446744073709551615"},
      {"work_dir", " /w ", "/w"},
      {"work_dir", "", ""},
      {"sediment_visibility", "PUBLIC", "explore"},
      {"sediment_visibility", " Personal ", "personal"},
      {"statusline", " echo hi ", "echo hi"},
      {"statusline", " ", ""},
      {"permission_mode", "  Accept_EDITS ", "accept_edits"},
      {"permission_mode", "bypass", "bypass"},
      {"disallowed_tools", "a, ,b,,a ", "a, b, a"},
      {"disallowed_tools", "", ""},
      {"local_vision_enabled", " true ", "true"},
      {"local_vision_enabled", "TRUE", "false"},
      {"local_vision_enabled", "yes", "false"},
      {"local_vision_api_base", " http://127.0.0.1:8/v1/chat/completions ",
       "http://127.0.0.1:8/v1"},
      {"local_vision_api_base", "https://api.deepseek.com/v1", "https://api.deepseek.com/v1"},
      {"local_vision_model", "  ", "qwen3-vl:8b"},
      {"local_vision_model", " m ", "m"},
  };
  // Each row starts from a fresh loaded record, so earlier rows cannot affect it.
  for (const auto& c : cases) {
    KavrinConfig cfg = loaded();
    auto r = config_set(cfg, c.key, c.value);
    ASSERT_TRUE(r.ok()) << c.key << "=" << c.value << ": " << r.error().message();
    auto got = config_get(cfg, c.key);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.got) << c.key << "=[" << c.value << "]";
  }
}

TEST(ConfigSet, RefusesBadValuesAndLeavesTheRecordAlone) {
  struct Case {
    const char* key;
    const char* value;
    std::string error;
  };
  // Refused rows: max_iterations text that fails parse_unsigned, and enum values that match
  // nothing after trimming and lowercasing, with the raw value quoted. Keys are matched exactly,
  // so a different case or a leading blank makes a key unknown.
  const Case cases[] = {
      {"max_iterations", "", "max_iterations must be a number"},
      {"max_iterations", "+", "max_iterations must be a number"},
      {"max_iterations", "-1", "max_iterations must be a number"},
      {"max_iterations", " 5", "max_iterations must be a number"},
      {"max_iterations", "18446744073709551616", "max_iterations must be a number"},
      {"sediment_visibility", " Hidden ",
       "sediment_visibility must be personal or explore (got  Hidden )"},
      {"sediment_visibility", "", "sediment_visibility must be personal or explore (got )"},
      {"permission_mode", " Auto ",
       "permission_mode must be default / accept_edits / plan / bypass (got  Auto )"},
      {"API_BASE", "x", std::string("Unknown config key: API_BASE") + kUnknown},
      {" api_base", "x", std::string("Unknown config key:  api_base") + kUnknown},
  };
  for (const auto& c : cases) {
    KavrinConfig cfg = loaded();
    auto r = config_set(cfg, c.key, c.value);
    ASSERT_FALSE(r.ok()) << c.key;
    EXPECT_EQ(r.error().message(), c.error);
    // Equality with a fresh loaded record shows a refused set changed nothing.
    EXPECT_EQ(cfg, loaded());
  }
  KavrinConfig cfg = loaded();
  EXPECT_EQ(config_get(cfg, "nope").error().message(),
            std::string("Unknown config key: nope") + kUnknown);
}

TEST(ConfigGet, ValuesOfAFreshRecord) {
  // default_config has no profiles, yet config_get answers every key in the table.
  KavrinConfig c = default_config();
  c.disallowed_tools = {"a", "b"};
  // A missing LLM key reads as "(not set)", while a missing token reads as empty text.
  EXPECT_EQ(config_get(c, "llm_api_key").value(), "(not set)");
  EXPECT_EQ(config_get(c, "api_token").value(), "");
  EXPECT_EQ(config_get(c, "max_iterations").value(), "25");
  EXPECT_EQ(config_get(c, "disallowed_tools").value(), "a, b");
  EXPECT_EQ(config_get(c, "local_vision_enabled").value(), "true");
  for (const ConfigKey& key : config_keys()) EXPECT_TRUE(config_get(c, key.name).ok()) << key.name;
  // config_display_value masks only secret keys that hold a real value. The not-set marker and
  // empty text pass through.
  EXPECT_EQ(config_display_value("llm_api_key", "sk"), "**** (set)");
  EXPECT_EQ(config_display_value("llm_api_key", "(not set)"), "(not set)");
  EXPECT_EQ(config_display_value("api_token", ""), "");
  EXPECT_EQ(config_display_value("llm_model", "m"), "m");
}

TEST(ConfigKeys, OneTableInListingOrderWithTheSecretsMarked) {
  std::vector<std::string_view> names, secrets;
  // names follows table order, and is_secret_key must agree with each entry's flag.
  for (const ConfigKey& key : config_keys()) {
    names.push_back(key.name);
    if (key.secret) secrets.push_back(key.name);
    EXPECT_EQ(is_secret_key(key.name), key.secret) << key.name;
  }
  EXPECT_EQ(
      names,
      (std::vector<std::string_view>{
          "api_base", "api_token", "llm_provider", "llm_api_base", "llm_api_key", "llm_model",
          "max_iterations", "local_vision_enabled", "local_vision_api_base", "local_vision_model",
          "work_dir", "sediment_visibility", "statusline", "permission_mode", "disallowed_tools"}));
  EXPECT_EQ(secrets, (std::vector<std::string_view>{"api_token", "llm_api_key"}));
  // The secret lookup is case-sensitive.
  EXPECT_FALSE(is_secret_key("LLM_API_KEY"));
}

TEST(ConfigSet, ActiveProfilesFollowTheTopLevelFields) {
  KavrinConfig c = loaded();
  // api_base loses its trailing slashes before it is copied into the first MCP profile.
  ASSERT_TRUE(config_set(c, "api_base", "https://h.example//").ok());
  EXPECT_EQ(c.mcp_profiles[0].api_base, "https://h.example");
  ASSERT_TRUE(config_set(c, "api_token", "t").ok());
  // A blank api_token clears the field to nullopt, in the profile too, instead of storing empty
  // text.
  ASSERT_TRUE(config_set(c, "api_token", "  ").ok());
  EXPECT_FALSE(c.api_token.has_value());
  EXPECT_FALSE(c.mcp_profiles[0].api_token.has_value());

  // The retired alias is replaced before it reaches the active LLM profile.
  ASSERT_TRUE(config_set(c, "llm_model", "deepseek-chat").ok());
  EXPECT_EQ(c.llm_profiles[0].model, "deepseek-v4-flash");
  ASSERT_TRUE(config_set(c, "llm_provider", "kimi").ok());
  EXPECT_EQ(c.llm_profiles[0].provider, "kimi");
  EXPECT_EQ(c.llm_profiles[0].label, "DeepSeek");  // a set label stays

  // With no LLM profile at all, the default one is made from the new values.
  KavrinConfig empty = default_config();
  ASSERT_TRUE(config_set(empty, "llm_model", "m9").ok());
  ASSERT_EQ(empty.llm_profiles.size(), 1u);
  EXPECT_EQ(empty.llm_profiles[0].id, "default");
  EXPECT_EQ(empty.llm_profiles[0].model, "m9");
  EXPECT_EQ(empty.active_profile_id, "default");

  // A blank label counts as unset, so the provider change replaces it with that provider's display
  // label.
  KavrinConfig blank_label = loaded();
  blank_label.llm_profiles[0].label = " ";
  ASSERT_TRUE(config_set(blank_label, "llm_provider", "zhipu").ok());
  EXPECT_EQ(blank_label.llm_profiles[0].label, "智谱");
}

TEST(LlmProfiles, UseCopiesTheProfileAndFindMatchesExactly) {
  KavrinConfig c = loaded();
  // The fields are id, label, provider, api base, key and model. This profile has no key.
  c.llm_profiles.push_back({"k", "Kimi here", "kimi", "https://k.example", std::nullopt, "km"});
  c.llm_api_key = "sk";
  // use_llm_profile copies the profile over the top-level fields, including its absent key, which
  // clears the key set just above.
  ASSERT_TRUE(use_llm_profile(c, "k").ok());
  EXPECT_EQ(c.llm_provider, "kimi");
  EXPECT_EQ(c.llm_api_base, "https://k.example");
  EXPECT_FALSE(c.llm_api_key.has_value());
  EXPECT_EQ(c.llm_model, "km");
  EXPECT_EQ(c.active_profile_id, "k");
  EXPECT_EQ(find_llm_profile(c, "k")->label, "Kimi here");
  // find_llm_profile matches ids exactly and gives nullptr when none matches.
  EXPECT_EQ(find_llm_profile(c, "K"), nullptr);

  KavrinConfig before = c;
  // An unknown id fails with a localised message and leaves the record as it was.
  auto r = use_llm_profile(c, "K");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "找不到模型配置：K");
  EXPECT_EQ(c, before);
}

TEST(McpServers, AddChecksNormalisesAndReplacesInPlace) {
  KavrinConfig c = default_config();
  // id, command and transport are trimmed, and transport is lowercased. An empty label takes the
  // id, and a blank cwd becomes absent.
  McpServerProfile a{.id = " a ", .transport = " STDIO", .command = " node ", .cwd = "  "};
  ASSERT_TRUE(add_mcp_server(c, a).ok());
  EXPECT_EQ(c.mcp_servers[0].id, "a");
  EXPECT_EQ(c.mcp_servers[0].label, "a");
  EXPECT_EQ(c.mcp_servers[0].transport, "stdio");
  EXPECT_EQ(c.mcp_servers[0].command, "node");
  EXPECT_FALSE(c.mcp_servers[0].cwd.has_value());

  McpServerProfile web{.id = "web",
                       .transport = " SSE ",
                       .url = " http://127.0.0.1:9/sse// ",
                       .headers = {{"Authorization", "old"}, {"X-Keep", "k"}}};
  ASSERT_TRUE(add_mcp_server(c, web).ok());
  // An entry with only id and command is accepted, so a missing transport acts as stdio.
  ASSERT_TRUE(add_mcp_server(c, {.id = "z", .command = "z"}).ok());
  // The url loses surrounding blanks and trailing slashes.
  EXPECT_EQ(c.mcp_servers[1].transport, "sse");
  EXPECT_EQ(c.mcp_servers[1].url, "http://127.0.0.1:9/sse");

  // Re-adding keeps the position and the headers it does not give.
  McpServerProfile again{.id = "web",
                         .label = "Web",
                         .transport = "http",
                         .url = "http://127.0.0.1:9/mcp",
                         .headers = {{"Authorization", "new"}}};
  // The same id replaces the entry at index 1 instead of appending. Given headers overwrite by
  // name, and the others stay.
  ASSERT_TRUE(add_mcp_server(c, again).ok());
  ASSERT_EQ(c.mcp_servers.size(), 3u);
  EXPECT_EQ(c.mcp_servers[1].label, "Web");
  EXPECT_EQ(c.mcp_servers[1].headers,
            (std::map<std::string, std::string>{{"Authorization", "new"}, {"X-Keep", "k"}}));

  struct Bad {
    McpServerProfile entry;
    const char* error;
  };
  // Refused entries: a blank id, a transport other than stdio, http or sse, stdio with a blank or
  // missing command, and a remote transport without a non-blank url. Even an entry with an
  // existing id changes nothing when refused.
  const Bad bad[] = {
      {{.id = "  ", .command = "x"}, "服务 id 不能为空"},
      {{.id = "b", .transport = "ws", .url = "ws://x"}, "传输方式须为 stdio、http 或 sse"},
      {{.id = "b", .command = " "}, "stdio 服务须填写命令"},
      {{.id = "b"}, "stdio 服务须填写命令"},
      {{.id = "b", .transport = "http"}, "远程服务须填写地址"},
      {{.id = "web", .transport = "sse", .url = " "}, "远程服务须填写地址"},
  };
  for (const auto& b : bad) {
    KavrinConfig before = c;
    auto r = add_mcp_server(c, b.entry);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), b.error);
    EXPECT_EQ(c, before);
  }
}

TEST(NormalizeLlmApiBase, RemovesAtMostOneEnding) {
  // Blanks and trailing slashes go first. Then one ending is removed, with case ignored. A doubled
  // ending loses only its last copy, and a base of only slashes becomes empty.
  EXPECT_EQ(normalize_llm_api_base(" https://h/v1/chat/completions/ "), "https://h/v1");
  EXPECT_EQ(normalize_llm_api_base("https://h/v1/responses"), "https://h");
  EXPECT_EQ(normalize_llm_api_base("https://h/x/responses/responses"), "https://h/x/responses");
  EXPECT_EQ(normalize_llm_api_base("https://h/Chat/Completions"), "https://h");
  EXPECT_EQ(normalize_llm_api_base("///"), "");
}

TEST(Migrations, TextRules) {
  // The /v1 rewrite lowercases the text and drops trailing slashes. It applies only when /v1 is
  // the final segment on the default provider's host. nullopt means there is nothing to migrate.
  EXPECT_EQ(deepseek_v1_to_root(" HTTPS://API.DEEPSEEK.COM/V1// "), "https://api.deepseek.com");
  EXPECT_FALSE(deepseek_v1_to_root("https://api.deepseek.com/v1/chat/completions"));
  EXPECT_FALSE(deepseek_v1_to_root("https://api.deepseek.com"));
  // The bare or www platform host, over http or https, in any case and with trailing slashes, maps
  // to the canonical base. The canonical base itself, or a base with a path, gives nullopt.
  for (const char* legacy :
       {"http://tarnwhistle.com", "HTTP://WWW.TARNWHISTLE.COM/", " https://Tarnwhistle.com// "}) {
    EXPECT_EQ(is_legacy_platform_api_base(legacy), "https://www.tarnwhistle.com") << legacy;
  }
  EXPECT_FALSE(is_legacy_platform_api_base("https://www.tarnwhistle.com"));
  EXPECT_FALSE(is_legacy_platform_api_base("http://tarnwhistle.com/api"));
  // provider_label knows lowercase ids. Any other text, including a differently cased known id,
  // gets the generic label.
  EXPECT_EQ(provider_label("ollama"), "Ollama 本地");
  EXPECT_EQ(provider_label("DeepSeek"), "自定义");
}

TEST(Migrations, PlatformUrlsOfServersKeepTheirPath) {
  KavrinConfig c = default_config();
  // A top-level base with a path is left alone. Server urls keep their path while the host is made
  // canonical. An upper-case url and a look-alike host stay unchanged, while the profile base is
  // matched regardless of host case.
  c.api_base = "http://tarnwhistle.com/api";
  const char* urls[][2] = {
      {" https://tarnwhistle.com/mcp/ ", "https://www.tarnwhistle.com/mcp"},
      {"http://www.tarnwhistle.com", "https://www.tarnwhistle.com"},
      {"HTTP://TARNWHISTLE.COM/mcp", "HTTP://TARNWHISTLE.COM/mcp"},
      {"https://tarnwhistle.com.example/x", "https://tarnwhistle.com.example/x"},
      {"https://www.tarnwhistle.com/ok", "https://www.tarnwhistle.com/ok"},
  };
  for (const auto& u : urls) c.mcp_servers.push_back({.id = "s", .url = u[0]});
  c.mcp_profiles.push_back({.id = "p", .api_base = "https://TARNWHISTLE.com"});
  // True reports that something changed. The second call finds nothing left and returns false.
  EXPECT_TRUE(migrate_platform_api_base(c));
  EXPECT_EQ(c.api_base, "http://tarnwhistle.com/api");
  EXPECT_EQ(c.mcp_profiles[0].api_base, "https://www.tarnwhistle.com");
  for (size_t i = 0; i < std::size(urls); ++i) EXPECT_EQ(c.mcp_servers[i].url, urls[i][1]);
  EXPECT_FALSE(migrate_platform_api_base(c));
}

}  // namespace
}  // namespace kavrin::config

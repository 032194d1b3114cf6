/*
 * Checks the values default_config fills in: every optional field is absent, and the profile and
 * server lists are empty. It also checks that KavrinConfig equality ignores key_provenance but
 * tells an absent token from an empty one.
 */
#include "config/config_record.h"

#include <gtest/gtest.h>

namespace kavrin::config {
namespace {

TEST(ConfigRecord, DefaultsMatchTheDocumentedValues) {
  KavrinConfig c = default_config();
  EXPECT_EQ(c.api_base, "https://www.tarnwhistle.com");
  EXPECT_EQ(c.llm_provider, "deepseek");
  EXPECT_EQ(c.llm_api_base, "https://api.deepseek.com");
  EXPECT_EQ(c.llm_model, "deepseek-v4-flash");
  EXPECT_EQ(c.max_iterations, 25u);
  EXPECT_EQ(c.sediment_visibility, "explore");
  EXPECT_EQ(c.local_vision, default_local_vision());
  EXPECT_TRUE(c.local_vision.enabled);
  EXPECT_EQ(c.local_vision.api_base, "http://127.0.0.1:11434/v1");
  EXPECT_EQ(c.local_vision.model, "qwen3-vl:8b");
  EXPECT_EQ(c.local_vision.timeout_secs, 30u);
  EXPECT_FALSE(c.api_token || c.llm_api_key || c.work_dir || c.statusline || c.permission_mode);
  EXPECT_TRUE(c.llm_profiles.empty() && c.mcp_profiles.empty() && c.mcp_servers.empty());
}

TEST(ConfigRecord, ProvenanceTakesNoPartInEquality) {
  KavrinConfig a = default_config();
  KavrinConfig b = a;
  b.key_provenance.env_key = "k";
  EXPECT_EQ(a, b);
  // Empty text is a set value, unlike nullopt, so the records now differ.
  b.api_token = "";
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kavrin::config

// The platform API client against a local HTTPS server.
#include "app/platform_client.h"

#include <gtest/gtest.h>

#include "support/test_util.h"
#include "tls_server.h"

namespace kavrin::app {
namespace {

using test::EnvGuard;

// The suite declares step_count 3 but carries one step, and has no description, so the test can
// tell the declared count from the array length.
constexpr const char* kSuite = R"({"data":{"id":"s1","title":"T","step_count":3,"steps":[
  {"position":1,"step_title":"a","prompt_type":"p","title_snapshot":"x","content_preview":"c","content":"C1"}]}})";

class PlatformClientTest : public ::testing::Test {
 protected:
  // SSL_CERT_FILE points at the server's CA so the client accepts the local certificate;
  // KAVRIN_API_TOKEN is unset so only the token passed to client() is used.
  PlatformClientTest()
      : ca_("SSL_CERT_FILE", server_.ca_file().string()),
        token_env_("KAVRIN_API_TOKEN", std::nullopt) {
    // The captured slug picks the reply; path and Authorization header are recorded for the tests
    // to inspect after the call returns.
    server_.http().Get(R"(/api/v1/task-suites/(.*))", [this](const httplib::Request& req,
                                                             httplib::Response& res) {
      last_path_ = req.path;
      last_auth_ = req.get_header_value("Authorization");
      std::string slug = req.matches[1];
      if (slug == "missing") {
        res.status = 404;
        res.set_content("not found", "text/plain");
      } else if (slug == "array") {
        // The same suite given as a positional array; its step's fourth entry is null, which the
        // test reads as an absent prompt_id.
        res.set_content(R"({"data":["s2","Arr",null,null,2,[[7,"t","p",null,"x","c","body"]]]})",
                        "application/json");
      } else if (slug == "nodata") {
        res.set_content(R"({"ok":true})", "application/json");
      } else if (slug == "html") {
        res.set_content("<html>", "text/html");
      } else if (slug == "nocount") {
        res.set_content(R"({"data":{"id":"s","title":"T","steps":[]}})", "application/json");
      } else if (slug == "downgrade") {
        // The redirect points to plain http on another port.
        res.set_redirect("http://127.0.0.1:1/api/v1/task-suites/x");
      } else {
        res.set_content(kSuite, "application/json");
      }
    });
    server_.http().Get("/api/v1/task-agents/run",
                       [this](const httplib::Request& req, httplib::Response& res) {
                         // The full target, query included, is kept so encoding of the agent name
                         // can be checked.
                         last_target_ = req.target;
                         res.set_content(R"({"data":{"name":"n","steps":[]}})", "application/json");
                       });
    server_.start();
  }

  PlatformClient client(std::optional<std::string> token = "tok") {
    // The base is padded with spaces and trailing slashes; base_url() is expected to come back
    // trimmed.
    return platform_client_new("  " + server_.base() + "//  ", token);
  }

  test::TlsServer server_;
  EnvGuard ca_;
  EnvGuard token_env_;
  std::string last_path_, last_auth_, last_target_;
};

TEST_F(PlatformClientTest, ReadsSuitesInBothFormsWithTheBearerToken) {
  auto c = client();
  EXPECT_EQ(c.base_url(), server_.base());
  auto suite = c.get_suite("intro");
  ASSERT_TRUE(suite.ok()) << suite.error().message();
  EXPECT_EQ(last_path_, "/api/v1/task-suites/intro");
  EXPECT_EQ(last_auth_, "Bearer tok");
  EXPECT_EQ(suite->step_count, 3u);
  ASSERT_EQ(suite->steps.size(), 1u);
  EXPECT_EQ(suite->steps[0].content, "C1");
  // kSuite has no description, so the optional stays empty.
  EXPECT_FALSE(suite->description);

  auto arr = c.get_suite("array");
  ASSERT_TRUE(arr.ok()) << arr.error().message();
  EXPECT_EQ(arr->title, "Arr");
  EXPECT_EQ(arr->steps.at(0).position, 7);
  EXPECT_FALSE(arr->steps.at(0).prompt_id);
}

TEST_F(PlatformClientTest, ErrorsNameWhatWentWrong) {
  auto c = client();
  struct Case {
    const char* slug;
    const char* text;
  } cases[] = {
      {"missing", "API error 404: not found"},
      {"nodata", "API response missing 'data' field: {\"ok\":true}"},
      {"html", "failed to parse API response: "},
      {"nocount", "failed to deserialize API response: missing field `step_count`"},
  };
  // Messages are checked as prefixes, since the html case's parser detail follows the colon.
  for (const auto& k : cases) {
    auto r = c.get_suite(k.slug);
    ASSERT_FALSE(r.ok()) << k.slug;
    EXPECT_EQ(r.error().message().rfind(k.text, 0), 0u) << k.slug << ": " << r.error().message();
  }
  // A redirect never leaves TLS.
  auto down = c.get_suite("downgrade");
  ASSERT_FALSE(down.ok());
  // Five requests reached this server: one per case and the one answered with the redirect; the
  // redirected call still fails.
  EXPECT_EQ(server_.requests(), 5);
}

TEST_F(PlatformClientTest, NothingIsSentWithoutAUsableTokenOrSlug) {
  auto none = client(std::nullopt).get_suite("intro");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "not authenticated — run `kavrin login` first");
  // A token carrying a newline and a second header line is refused before sending, and the error
  // does not repeat the token's text.
  auto bad = client("tok\nX-Evil: 1").get_suite("intro");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("invalid token: ", 0), 0u);
  EXPECT_EQ(bad.error().message().find("Evil"), std::string::npos);
  // Slugs with path separators, dot segments, query or fragment marks, percent escapes or
  // whitespace are each refused.
  for (const char* slug : {"a/../../admin", "a?x=1", "a#b", "a%2F", "..", "a b", "a\tb"}) {
    auto r = client().get_suite(slug);
    EXPECT_FALSE(r.ok()) << slug;
  }
  // Zero requests shows every refusal above happens in the client.
  EXPECT_EQ(server_.requests(), 0);
}

TEST_F(PlatformClientTest, TheEnvironmentTokenWinsAndAgentNamesAreEncoded) {
  EnvGuard env("KAVRIN_API_TOKEN", "from-env");
  // With no explicit token, the environment token is used.
  auto plan = client(std::nullopt).run_agent_by_name("my agent/ü");
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  // Space becomes %20, slash %2F, and ü its two UTF-8 bytes %C3%BC.
  EXPECT_EQ(last_target_, "/api/v1/task-agents/run?name=my%20agent%2F%C3%BC");
  EXPECT_EQ((*plan)["name"], "n");
  // An empty environment value counts as no token.
  EnvGuard empty("KAVRIN_API_TOKEN", "");
  EXPECT_FALSE(client(std::nullopt).run_agent_by_name("x").ok());
}

TEST(PlatformClientBase, LegacyAddressesBecomeTheCanonicalBase) {
  EnvGuard token("KAVRIN_API_TOKEN", std::nullopt);
  for (const char* legacy :
       {"http://tarnwhistle.com/", "HTTP://WWW.TARNWHISTLE.COM", " https://tarnwhistle.com// "})
    EXPECT_EQ(platform_client_new(legacy, "t").base_url(), "https://www.tarnwhistle.com") << legacy;
  // Trimming slashes from "///" leaves an empty base.
  EXPECT_EQ(platform_client_new("///", "t").base_url(), "");
  // `+` is escaped while `~ . _ -` pass through unchanged.
  EXPECT_EQ(encode_query_value("a+b~c.d_e-f"), "a%2Bb~c.d_e-f");
}

}  // namespace
}  // namespace kavrin::app

/*
 * Tests the TOML writer and reader for the configuration record. Text from serialize_config must
 * read back equal through deserialize_config_toml, and Python's tomllib must see the same table
 * that expected_document builds. A hand-built record, the default record and seeded random records
 * drive these round trips. Other tests pin the order of root keys, the layout of arrays, defaults
 * for absent keys, records given as positional arrays, and error messages with line, column and
 * the quoted line. The rest cover non-ASCII text, values the writer must refuse, and the masking
 * of secret values in error messages.
 */
#include "config/config_toml.h"

#include <gtest/gtest.h>

#include <random>

#include "base/json.h"
#include "platform/process.h"

namespace kavrin::config {
namespace {

using base::Json;

// Sets every field with values that stress the writer: quotes and a backslash in the token, an
// unset token in the second MCP profile, a space inside an argument, env keys that need quoting,
// and a disabled http server with headers. It also has an API key that is set but empty, zero
// iterations and control characters in the work directory.
KavrinConfig full_record() {
  KavrinConfig c;
  c.api_base = "https://example.test/api";
  c.api_token = "tok \"quoted\" \\ back";
  c.mcp_profiles = {{"default", "Tarnwhistle", "https://www.tarnwhistle.com", "t1"},
                    {"second", "", "http://x", std::nullopt}};
  c.active_mcp_id = "second";
  McpServerProfile fs;
  fs.id = "fs";
  fs.label = "Files";
  fs.command = "node";
  fs.args = {"server.js", "--root=/tmp/a b"};
  fs.env = {{"A", "1"}, {"with space", "x"}, {"dot.key", "é"}};
  fs.cwd = "/tmp";
  McpServerProfile web;
  web.id = "web";
  web.transport = "http";
  web.enabled = false;
  web.url = "http://127.0.0.1:9/mcp";
  web.headers = {{"Authorization", "Bearer x"}};
  web.args = {"only"};
  c.mcp_servers = {fs, web};
  c.llm_provider = "openai";
  c.llm_api_base = "https://api.openai.com/v1";
  c.llm_api_key = "";
  c.llm_model = "gpt-x";
  c.llm_profiles = {{"default", "DeepSeek", "deepseek", "https://api.deepseek.com", "k1", "m1"},
                    {"o", "OpenAI", "openai", "https://api.openai.com/v1", std::nullopt, "m2"}};
  c.active_profile_id = "o";
  c.max_iterations = 0;
  c.work_dir = "/work\tdir\n";
  c.sediment_visibility = "personal";
  c.local_vision = {false, "http://localhost:1/v1", "vis", 7};
  c.permission_mode = "plan";
  // The last name mixes non-ASCII text with a control byte and DEL, both of which the writer has
  // to escape.
  c.disallowed_tools = {"run_command", "write_file", "中文\x01\x7f"};
  c.statusline = "echo \"$PWD\"";
  return c;
}

// Parses each document with Python's tomllib (one process for all) and returns them as JSON.
// A written document never holds a NUL byte, so NUL separates them.
std::vector<Json> python_read_all(const std::vector<std::string>& texts) {
  std::string input;
  for (const auto& t : texts) {
    // A NUL inside a document would split it in two on the Python side, and the results would no
    // longer line up with the inputs.
    EXPECT_EQ(t.find('\0'), std::string::npos);
    input += t;
    input += '\0';
  }
  platform::ProcessSpec spec;
  // The script drops the last piece after splitting, which is the empty string after the trailing
  // NUL. It prints one JSON array holding one parsed table per document, in input order.
  spec.argv = {"python3", "-c",
               "import sys, tomllib, json\n"
               "docs = sys.stdin.buffer.read().decode('utf-8').split('\\0')[:-1]\n"
               "print(json.dumps([tomllib.loads(d) for d in docs]))"};
  auto run = platform::run_capture(spec, std::chrono::seconds(60), input);
  EXPECT_TRUE(run.ok());
  // An empty result makes the callers' size check or comparison fail instead of reading missing
  // output.
  if (!run.ok()) return {};
  EXPECT_TRUE(run->outcome.status.success()) << run->err;
  return Json::parse(run->out).get<std::vector<Json>>();
}

Json python_read(const std::string& text) {
  auto all = python_read_all({text});
  // A failed run gives a null Json, which can never equal an expected document.
  return all.empty() ? Json() : all[0];
}

// The document an independent reader should see for `c`: unset optional keys absent, empty
// maps absent.
Json expected_document(const KavrinConfig& c) {
  // A key is added only when the optional holds a value, so a set but empty string is still
  // expected as a key.
  auto put = [](Json& j, const char* k, const std::optional<std::string>& v) {
    if (v) j[k] = *v;
  };
  Json j = Json::object();
  j["api_base"] = c.api_base;
  put(j, "api_token", c.api_token);
  // The three record lists are expected even when they are empty, so the writer must emit them as
  // empty arrays rather than leave the keys out.
  j["mcp_profiles"] = Json::array();
  for (const auto& p : c.mcp_profiles) {
    Json e = {{"id", p.id}, {"label", p.label}, {"api_base", p.api_base}};
    put(e, "api_token", p.api_token);
    j["mcp_profiles"].push_back(e);
  }
  put(j, "active_mcp_id", c.active_mcp_id);
  j["mcp_servers"] = Json::array();
  for (const auto& s : c.mcp_servers) {
    Json e = {{"id", s.id},
              {"label", s.label},
              {"transport", s.transport},
              {"enabled", s.enabled},
              {"args", s.args}};
    put(e, "command", s.command);
    put(e, "cwd", s.cwd);
    put(e, "url", s.url);
    // Unlike args, env and headers are expected only when they have entries.
    if (!s.env.empty()) e["env"] = s.env;
    if (!s.headers.empty()) e["headers"] = s.headers;
    j["mcp_servers"].push_back(e);
  }
  j["llm_provider"] = c.llm_provider;
  j["llm_api_base"] = c.llm_api_base;
  put(j, "llm_api_key", c.llm_api_key);
  j["llm_model"] = c.llm_model;
  j["llm_profiles"] = Json::array();
  for (const auto& p : c.llm_profiles) {
    Json e = {{"id", p.id},
              {"label", p.label},
              {"provider", p.provider},
              {"api_base", p.api_base},
              {"model", p.model}};
    put(e, "api_key", p.api_key);
    j["llm_profiles"].push_back(e);
  }
  put(j, "active_profile_id", c.active_profile_id);
  j["max_iterations"] = c.max_iterations;
  put(j, "work_dir", c.work_dir);
  j["sediment_visibility"] = c.sediment_visibility;
  // All four local_vision keys are always expected, whatever their values.
  j["local_vision"] = {{"enabled", c.local_vision.enabled},
                       {"api_base", c.local_vision.api_base},
                       {"model", c.local_vision.model},
                       {"timeout_secs", c.local_vision.timeout_secs}};
  put(j, "permission_mode", c.permission_mode);
  j["disallowed_tools"] = c.disallowed_tools;
  put(j, "statusline", c.statusline);
  return j;
}

TEST(ConfigToml, EmptyAndUnknownOnlyDocumentsReadAsDefaults) {
  // The three texts are an empty document, a comment only, and keys the record does not know: an
  // upper-case spelling of a known name and an unrelated table. Each must read as the default
  // record, so unknown keys are ignored and names are matched case by case.
  for (const char* text : {"", "\n# just a comment\n", "API_BASE = \"x\"\n[other]\nk = 1\n"}) {
    auto r = kavrin::config::deserialize_config_toml(text);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, default_config()) << text;
  }
}

TEST(ConfigToml, FullRecordRoundTripsAndAnIndependentReaderAgrees) {
  // Both a fully set record and the default record must survive the trip.
  for (const KavrinConfig& c : {full_record(), default_config()}) {
    auto text = serialize_config(c);
    ASSERT_TRUE(text.ok()) << text.error().message();
    auto back = deserialize_config_toml(*text);
    ASSERT_TRUE(back.ok()) << back.error().message() << "\n" << *text;
    EXPECT_EQ(*back, c) << *text;
    // The check against an outside reader catches a form that this reader and writer accept
    // between themselves but that is not TOML.
    EXPECT_EQ(python_read(*text), expected_document(c)) << *text;
  }
}

// Texts with the awkward parts: quotes, backslashes, control bytes, DEL, non-ASCII, brackets.
std::string random_text(std::mt19937& rng) {
  // The pieces include every TOML quote form and a literal backslash-u sequence, so anything
  // escaped wrongly, or left unescaped, changes what is read back.
  static const std::vector<std::string> pieces = {
      "a", "Z", "0", " ", "\"", "\\", "\n",  "\r",     "\t", "\x01", "\x1f", "\x7f",   "=",
      "[", "]", "#", ".", ",",  "'",  "'''", "\"\"\"", "é",  "中文", "😀",    "\u00a0", "\\u0041"};
  std::string out;
  // Each string has zero to five pieces, so empty strings also occur.
  size_t n = rng() % 6;
  for (size_t i = 0; i < n; ++i) out += pieces[rng() % pieces.size()];
  return out;
}

KavrinConfig random_record(std::mt19937& rng) {
  auto text = [&] { return random_text(rng); };
  // About one optional in three is left unset.
  auto opt = [&]() -> std::optional<std::string> {
    if (rng() % 3 == 0) return std::nullopt;
    return text();
  };
  auto list = [&] {
    std::vector<std::string> v(rng() % 4);
    for (auto& s : v) s = text();
    return v;
  };
  auto map = [&] {
    std::map<std::string, std::string> m;
    // A repeated random key overwrites the earlier one, so a map can hold fewer entries than were
    // drawn.
    for (size_t i = rng() % 3; i > 0; --i) m[text()] = text();
    return m;
  };
  KavrinConfig c;
  c.api_base = text();
  c.api_token = opt();
  for (size_t i = rng() % 3; i > 0; --i) c.mcp_profiles.push_back({text(), text(), text(), opt()});
  c.active_mcp_id = opt();
  for (size_t i = rng() % 3; i > 0; --i) {
    // The ten values go in member order. Braced initialisers are evaluated left to right, so the
    // same seed builds the same record on every compiler.
    c.mcp_servers.push_back(
        {text(), text(), text(), rng() % 2 == 0, opt(), list(), map(), opt(), opt(), map()});
  }
  c.llm_provider = text();
  c.llm_api_base = text();
  c.llm_api_key = opt();
  c.llm_model = text();
  for (size_t i = rng() % 3; i > 0; --i) {
    c.llm_profiles.push_back({text(), text(), text(), text(), opt(), text()});
  }
  c.active_profile_id = opt();
  // A value is either a 32-bit draw or 2^63−1, the largest integer TOML holds and the largest the
  // writer accepts.
  c.max_iterations = rng() % 2 ? rng() : (uint64_t{1} << 63) - 1;
  c.work_dir = opt();
  c.sediment_visibility = text();
  c.local_vision = {rng() % 2 == 0, text(), text(), static_cast<uint64_t>(rng())};
  c.permission_mode = opt();
  c.disallowed_tools = list();
  c.statusline = opt();
  return c;
}

TEST(ConfigToml, RandomRecordsRoundTripThroughBothReaders) {
  // The fixed seed makes the 150 records the same on every run, so a failure can be reproduced.
  std::mt19937 rng(20261214);
  std::vector<KavrinConfig> records;
  std::vector<std::string> texts;
  for (int i = 0; i < 150; ++i) {
    records.push_back(random_record(rng));
    auto text = serialize_config(records.back());
    ASSERT_TRUE(text.ok()) << text.error().message();
    auto back = deserialize_config_toml(*text);
    ASSERT_TRUE(back.ok()) << back.error().message() << "\n" << *text;
    ASSERT_EQ(*back, records.back()) << *text;
    texts.push_back(*text);
  }
  // All texts go to a single Python process, and results come back in the same order as the
  // records.
  auto docs = python_read_all(texts);
  ASSERT_EQ(docs.size(), texts.size());
  for (size_t i = 0; i < docs.size(); ++i) {
    EXPECT_EQ(docs[i], expected_document(records[i])) << texts[i];
  }
}

TEST(ConfigToml, RootKeysComeInFieldOrderThenTablesThenLocalVision) {
  KavrinConfig c = full_record();
  c.mcp_profiles.clear();  // an empty list stays in its place among the root keys
  std::string text = serialize_config(c).value();
  std::vector<std::string> order = {"api_base = ",
                                    "api_token = ",
                                    "mcp_profiles = []",
                                    "active_mcp_id = ",
                                    "llm_provider = ",
                                    "llm_api_base = ",
                                    "llm_api_key = ",
                                    "llm_model = ",
                                    "active_profile_id",
                                    "max_iterations = ",
                                    "work_dir = ",
                                    "sediment_visibility",
                                    "permission_mode",
                                    "disallowed_tools = [",
                                    "statusline = ",
                                    "[[mcp_servers]]",
                                    "[mcp_servers.env]",
                                    "[[mcp_servers]]\nid = \"web\"",
                                    "[mcp_servers.headers]",
                                    "[[llm_profiles]]",
                                    "[local_vision]\nenabled = false\napi_base = ",
                                    "timeout_secs = 7"};
  // Each search starts one character past the previous match, so every key must appear after the
  // one before it. For example, the web server's header has to follow the first server's env
  // table.
  size_t pos = 0;
  for (const auto& key : order) {
    size_t at = text.find(key, pos);
    ASSERT_NE(at, std::string::npos) << key << " after " << pos << " in\n" << text;
    pos = at + 1;
  }
  // Servers and LLM profiles appear only as arrays of tables, never as inline arrays at the root.
  EXPECT_EQ(text.find("mcp_servers = "), std::string::npos);
  EXPECT_EQ(text.find("llm_profiles = "), std::string::npos);
}

TEST(ConfigToml, ArraysOfTwoOrMoreTakeOneLineEach) {
  KavrinConfig c;
  c.disallowed_tools = {"a"};
  // One element stays on the key's line, two or more get one indented line each with a trailing
  // comma, and an empty list is written as [].
  EXPECT_NE(serialize_config(c)->find("\ndisallowed_tools = [\"a\"]\n"), std::string::npos);
  c.disallowed_tools = {"a", "b"};
  EXPECT_NE(serialize_config(c)->find("\ndisallowed_tools = [\n    \"a\",\n    \"b\",\n]\n"),
            std::string::npos);
  c.disallowed_tools = {};
  EXPECT_NE(serialize_config(c)->find("\ndisallowed_tools = []\n"), std::string::npos);
}

TEST(ConfigToml, AbsentKeysInsideEntriesTakeTheirDefaults) {
  // Each entry gives only its id, and local_vision gives only enabled, so every other field must
  // come from its default.
  auto r = deserialize_config_toml(
      "llm_model = \"m\"\n"
      "[[llm_profiles]]\nid = \"p\"\n"
      "[[mcp_servers]]\nid = \"s\"\n"
      "[[mcp_profiles]]\nid = \"a\"\n"
      "[local_vision]\nenabled = false\n");
  ASSERT_TRUE(r.ok()) << r.error().message();
  KavrinConfig want;
  want.llm_model = "m";
  want.llm_profiles = {LlmProfile{.id = "p"}};
  want.mcp_servers = {McpServerProfile{.id = "s"}};
  want.mcp_profiles = {McpProfile{.id = "a"}};
  want.local_vision.enabled = false;
  EXPECT_EQ(*r, want);
  // These spot checks show the defaults are real values, not empty strings.
  EXPECT_EQ(r->llm_profiles[0].model, "deepseek-v4-flash");
  EXPECT_EQ(r->mcp_servers[0].transport, "stdio");
}

TEST(ConfigToml, RecordsMayBeGivenAsPositionalArrays) {
  // A short positional array fills fields from the front and leaves the rest at their defaults,
  // and the seventh element of p2 is ignored. An empty positional array is refused, as the
  // bad-document cases show.
  auto r = deserialize_config_toml(
      "local_vision = [false, \"http://x\"]\n"
      "llm_profiles = [[\"p1\", \"L\"], [\"p2\", \"\", \"kimi\", \"b\", \"k\", \"m\", "
      "\"extra\"]]\n");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r->local_vision.enabled);
  EXPECT_EQ(r->local_vision.api_base, "http://x");
  EXPECT_EQ(r->local_vision.model, "qwen3-vl:8b");
  ASSERT_EQ(r->llm_profiles.size(), 2u);
  EXPECT_EQ(r->llm_profiles[0], (LlmProfile{.id = "p1", .label = "L"}));
  EXPECT_EQ(r->llm_profiles[1], (LlmProfile{"p2", "", "kimi", "b", "k", "m"}));
}

TEST(ConfigToml, EmptyTokenStaysSetAndUnsetWritesNoKey) {
  auto r = deserialize_config_toml("api_token = \"\"\n");
  ASSERT_TRUE(r.ok());
  // An empty string stays a set value, distinct from an unset token, and it is written back as a
  // key.
  EXPECT_EQ(r->api_token, std::optional<std::string>(""));
  EXPECT_NE(serialize_config(*r)->find("api_token = \"\"\n"), std::string::npos);
  EXPECT_EQ(serialize_config(default_config())->find("api_token"), std::string::npos);
}

TEST(ConfigToml, BadDocumentsFailWithPositionAndReason) {
  struct Case {
    const char* text;
    int line;
    const char* reason;
  };
  // Each case gives the text, the 1-based line the error must name, and a part of the reason.
  // Errors inside an array of tables are reported at its header line. Duplicate keys and tables
  // name the key. The last case has an empty reason, so only the position and the quoted line are
  // checked.
  const Case cases[] = {
      {"max_iterations = -1\n", 1, "invalid value: integer `-1`, expected u64"},
      {"max_iterations = \"5\"\n", 1, "invalid type: string \"5\", expected u64"},
      {"max_iterations = 2.0\n", 1, "invalid type: floating point `2.0`, expected u64"},
      {"llm_model = 5\n", 1, "invalid type: integer `5`, expected a string"},
      {"x = 1\n[local_vision]\ntimeout_secs = -3\n", 3, "expected u64"},
      {"local_vision = 5\n", 1, "expected struct LocalVisionConfig"},
      {"llm_profiles = [5]\n", 1, "invalid type: integer `5`, expected struct LlmProfile"},
      {"llm_profiles = [[]]\n", 1, "invalid length 0, expected struct LlmProfile with 6 elements"},
      {"mcp_servers = [[]]\n", 1, "expected struct McpServerProfile with 10 elements"},
      {"a = 1\n[[llm_profiles]]\nlabel = \"x\"\n", 2, "missing field `id`"},
      {"[[mcp_profiles]]\nlabel = \"x\"\n", 1, "missing field `id`"},
      {"disallowed_tools = [\"a\", 1]\n", 1, "invalid type: integer `1`, expected a string"},
      {"disallowed_tools = \"a\"\n", 1, "invalid type: string \"a\", expected a sequence"},
      {"[[mcp_servers]]\nid = \"s\"\nenv = { A = 1 }\n", 3, "expected a string"},
      {"[[mcp_servers]]\nid = \"s\"\nheaders = [\"x\"]\n", 3,
       "invalid type: sequence, expected a map"},
      {"api_base = \"a\"\napi_base = \"b\"\n", 2, "api_base"},
      {"[local_vision]\n[local_vision]\n", 2, "local_vision"},
      {"llm_model = \n", 1, ""},
  };
  for (const auto& c : cases) {
    auto r = deserialize_config_toml(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    const std::string& msg = r.error().message();
    EXPECT_NE(msg.find("at line " + std::to_string(c.line) + ", column "), std::string::npos)
        << msg;
    EXPECT_NE(msg.find(c.reason), std::string::npos) << msg;
    // The offending line is quoted.
    std::string text = c.text;
    size_t start = 0;
    for (int l = 1; l < c.line; ++l) start = text.find('\n', start) + 1;
    std::string line = text.substr(start, text.find('\n', start) - start);
    // The quoted line is written as "N | text".
    EXPECT_NE(msg.find(std::to_string(c.line) + " | " + line), std::string::npos) << msg;
  }
}

// Characters outside ASCII anywhere in the file: kept in strings and comments, a clean parse
// error elsewhere (some of them, like U+00E9 or U+3001 where white space may stand, once led
// the parser into undefined behaviour).
TEST(ConfigToml, NonAsciiCharactersAnywhere) {
  // Non-ASCII text is accepted inside basic, literal and multi-line strings, in comments and in
  // quoted keys.
  const char* fine[] = {
      "llm_model = \"café，、\" # 注释 ·\n", "llm_model = 'x、'\n",
      "llm_model = \"\"\"a\n、é\"\"\"\n",    "llm_model = '''a\n、'''\n",
      "llm_model = \"a\\\"é\" # é\n",        "\"clé\" = 1\n",
  };
  for (const char* text : fine) {
    auto r = deserialize_config_toml(text);
    EXPECT_TRUE(r.ok()) << text << " -> " << r.error().message();
  }
  struct Case {
    const char* text;
    int line;
  };
  // The bad cases put non-ASCII bytes in bare keys, in table names, after a value where only a
  // comment may follow, and as raw bytes inside strings. Each must fail with a position and not
  // crash.
  const Case bad[] = {
      {"café = 1\n", 1},
      {"[té]\n", 1},
      {"llm_model = \"x\" ·\n", 1},
      {"llm_model = \"x\"、\n", 1},
      {"l_=0\"\xca\x90\n", 1},
      {"a = \"\"\"\\\xef\xbb\x81\"\"\"\n", 1},
      {"mod=0\"\xef\xb7\xbd", 1},
      {"x = 1\nb = 1 \xb7\n", 2},
      {"llm_model = \"x\"\u3000\n", 1},
  };
  for (const auto& c : bad) {
    auto r = deserialize_config_toml(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().message().find("at line " + std::to_string(c.line) + ", column "),
              std::string::npos)
        << c.text << " -> " << r.error().message();
  }
}

// 2^63 lies outside TOML's signed 64-bit range, so writing fails and names the field, while 2^63−1
// round-trips. An invalid UTF-8 byte in the key also makes writing fail: the message names the
// field but must not echo the value.
TEST(ConfigToml, WritingRefusesWhatNoReaderWouldAccept) {
  KavrinConfig c;
  c.max_iterations = uint64_t{1} << 63;
  auto r = serialize_config(c);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("max_iterations"), std::string::npos);
  c.max_iterations = (uint64_t{1} << 63) - 1;
  auto back = deserialize_config_toml(serialize_config(c).value());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->max_iterations, c.max_iterations);

  KavrinConfig bad;
  bad.llm_api_key = std::string("sk-\xff");
  auto r2 = serialize_config(bad);
  ASSERT_FALSE(r2.ok());
  EXPECT_NE(r2.error().message().find("llm_api_key"), std::string::npos);
  EXPECT_EQ(r2.error().message().find("sk-"), std::string::npos);
}

}  // namespace
}  // namespace kavrin::config

// Each text breaks on a line holding a secret: an unterminated string, junk after the value, and a
// stray quote after a header value. The message must show **** where the value stood.
TEST(ConfigTomlRead, ErrorNeverQuotesASecretValue) {
  const char* cases[] = {
      "llm_api_key = \"sk-secret-123\n",
      "api_token = \"sk-secret-123\" x\n",
      "[[mcp_servers]]\nid = \"s\"\n[mcp_servers.headers]\nAuthorization = \"Bearer "
      "sk-secret-123\" \"\n",
  };
  for (const char* text : cases) {
    auto r = kavrin::config::deserialize_config_toml(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message().find("sk-secret-123"), std::string::npos) << r.error().message();
    EXPECT_NE(r.error().message().find("****"), std::string::npos) << r.error().message();
  }
}

// A line naming a secret-bearing key anywhere shows none of its values, and the caret still
// points at the faulty spot of the shown line.
TEST(ConfigTomlRead, InlineTablesOnAnErrorLineAreMasked) {
  struct Case {
    const char* text;
    const char* shown;   // the quoted line
    const char* marked;  // the text from the caret on
  } cases[] = {
      {"headers = { Authorization = \"Bearer sk-secret-123\", X = 5 } x\n",
       "headers = { Authorization = \"****\", X = 5 } x", "x"},
      {"llm_profiles = [ { api_key = \"sk-secret-123\", model = 5 } ] y\n",
       "llm_profiles = [ { api_key = \"****\", model = 5 } ] y", "y"},
      {"headers = { \"X-Token\" = 'sk-secret-123', n = } \n",
       "headers = { \"X-Token\" = '****', n = } ", "} "},
      {"mcp_token = sk-secret-123\n", "mcp_token = ****", "****"},
  };
  for (const auto& c : cases) {
    auto r = kavrin::config::deserialize_config_toml(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    const std::string& m = r.error().message();
    EXPECT_EQ(m.find("sk-secret-123"), std::string::npos) << m;
    size_t bar = m.find("1 | ");
    ASSERT_NE(bar, std::string::npos) << m;
    // Takes the quoted line, which runs from just after "1 | " to the end of that line.
    std::string shown = m.substr(bar + 4, m.find('\n', bar) - bar - 4);
    EXPECT_EQ(shown, c.shown) << m;
    size_t caret_line = m.find('\n', bar) + 1;
    // The caret line starts with a four-character gutter. Taking it off gives a column into the
    // shown text.
    size_t caret = m.find('^', caret_line) - caret_line - 4;  // after "  | "
    EXPECT_EQ(shown.substr(caret, std::string(c.marked).size()), c.marked) << m;
  }
}

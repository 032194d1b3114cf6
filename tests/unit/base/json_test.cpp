/*
 * Checks the JSON layer. dump_json writes object keys in order and replaces bad UTF-8 instead of
 * throwing. parse_json reports syntax errors with a line and column and has options for a leading
 * BOM and for repeated keys. JsonReader reads a document one step at a time, and its typed errors
 * name both the found and the expected kind. read_record_fields matches keys against a list of
 * known field names, and read_string_unless_longer must agree with read_string on every kind of
 * input.
 */
#include "base/json.h"

#include <gtest/gtest.h>

using namespace kavrin::base;

TEST(JsonWrite, BadUtf8IsReplacedNotThrown) {
  Json j = {{"b", std::string("x\xff")}, {"a", 1}};
  // Key "b" is given first but comes out after "a". The lone 0xff byte comes out as the three-byte
  // replacement sequence rather than causing an exception.
  EXPECT_EQ(dump_json(j), "{\"a\":1,\"b\":\"x\xEF\xBF\xBD\"}");
}

TEST(JsonWrite, FloatsWidenedFromF32AreShortest) {
  Json j = static_cast<double>(0.7f);
  // 0.7f widened to double is not exactly 0.7, so the test expects the shortest text that reads
  // back to that same double, not a rounded "0.7".
  EXPECT_EQ(dump_json(j), "0.699999988079071");
}

TEST(JsonRead, SyntaxErrorsCarryPositions) {
  // Columns count from 1 at the character where reading failed, so empty input reports column 0.
  // The case that starts with a BOM fails because a BOM is refused unless allow_bom is set.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\n\"a\":tru}", "expected ident at line 2 column 8"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
  }
}

TEST(JsonRead, BomAllowedOnlyWhenAsked) {
  EXPECT_TRUE(parse_json("\xEF\xBB\xBF{}", {.allow_bom = true}).ok());
}

TEST(JsonRead, DuplicateKeysRefusedWhenAsked) {
  // The repeated "a" is accepted by default. With the option on, the error points at column 10,
  // the closing quote of the repeated key.
  EXPECT_TRUE(parse_json("{\"a\":1,\"a\":2}").ok());
  auto r = parse_json("{\"a\":1,\"a\":2}", {.refuse_duplicate_keys = true});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "duplicate field `a` at line 1 column 10");
}

TEST(JsonRead, TypedRecordReading) {
  JsonReader r("{\"name\": 5}");
  // The name given to begin_object is the expected type that later type errors report, as the r2
  // case shows.
  ASSERT_TRUE(r.begin_object("struct X").ok());
  auto k = r.next_key();
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(**k, "name");
  // Reading a string where the integer 5 stands fails, and column 10 is the 5 itself.
  auto s = r.read_string();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "invalid type: integer `5`, expected a string at line 1 column 10");

  JsonReader r2("[1]");
  auto o = r2.begin_object("struct Message");
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error().message(),
            "invalid type: sequence, expected struct Message at line 1 column 1");

  JsonReader r3("{\"a\":\"x\"}");
  ASSERT_TRUE(r3.begin_object("struct X").ok());
  ASSERT_TRUE(r3.next_key().ok());
  ASSERT_TRUE(r3.read_string().ok());
  auto end = r3.next_key();
  ASSERT_TRUE(end.ok());
  // At the closing brace next_key returns an empty optional, which ends the object. missing_field
  // then reports the reader's current place, column 9, which is that brace.
  EXPECT_FALSE(end->has_value());
  EXPECT_EQ(r3.missing_field("b").message(), "missing field `b` at line 1 column 9");
}

TEST(JsonRead, NumbersAndStrings) {
  auto r = parse_json(R"({"u":18446744073709551615,"i":-3,"f":1.5,"s":"\u00e9\ud83d\ude00\n"})");
  ASSERT_TRUE(r.ok());
  // The largest u64 still fits as unsigned, and the escaped surrogate pair is joined into one
  // four-byte UTF-8 sequence.
  EXPECT_EQ((*r)["u"].get<uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ((*r)["i"].get<int64_t>(), -3);
  EXPECT_EQ((*r)["s"].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80\n");
  JsonReader neg("-1");
  auto u = neg.read_u64();
  ASSERT_FALSE(u.ok());
  // read_u64 refuses -1 as an invalid value, not as an invalid type, and reports column 2, after
  // the whole number.
  EXPECT_EQ(u.error().message(), "invalid value: integer `-1`, expected u64 at line 1 column 2");
}

TEST(JsonRead, RecordFieldsSkipUnknownAndRefuseRepeatedKnown) {
  // Known index 0 ("name") is read as a string, and every other known field is skipped. Unknown
  // keys such as the repeated "x" are skipped without error, but a known key given twice fails.
  auto read = [](std::string_view text) -> Result<std::pair<std::vector<bool>, std::string>> {
    JsonReader r(text);
    std::string name;
    KV_TRY_VOID(r.begin_object("struct X"));
    RecordFields seen =
        KV_TRY(read_record_fields(r, {"name", "size"}, [&](size_t i) -> Result<void> {
          if (i == 0) {
            name = KV_TRY(r.read_string());
            return ok();
          }
          return r.skip_value();
        }));
    KV_TRY_VOID(r.finish());
    return std::make_pair(std::vector<bool>{seen[0], seen[1]}, name);
  };
  auto a = read(R"({"x":1,"name":"n","x":{"deep":[1]}})");
  ASSERT_TRUE(a.ok()) << a.error().message();
  // "size" never appears, so its flag in RecordFields stays false.
  EXPECT_EQ(a->first, (std::vector<bool>{true, false}));
  EXPECT_EQ(a->second, "n");
  auto dup = read(R"({"name":"a","name":"b"})");
  ASSERT_FALSE(dup.ok());
  // This error comes from read_record_fields, at column 19, the colon after the second "name".
  EXPECT_EQ(dup.error().message(), "duplicate field `name` at line 1 column 19");
  auto bad = read(R"({"name":5})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "invalid type: integer `5`, expected a string at line 1 column 9");
}

// A long string passed over is checked exactly as one that is read: the same text length, the
// same error at the same place.
TEST(JsonRead, LongStringsPassedOverAreCheckedAsWhenRead) {
  const char* tokens[] = {
      R"("plain text")",
      R"("esc \" \\ \/ \b \f \n \r \t")",
      R"("\u00e9\u6f22 \ud83d\ude42 café 🙂")",
      R"("")",
      R"("bad \x escape")",
      R"("lone \ud83d here")",
      R"("low \ude42 first")",
      R"("short \u12")",
      "\"raw\tcontrol\"",
      "\"bad utf-8 \xC3\x28\"",
      R"("no end)",
      R"(42)",
  };
  for (const char* token : tokens) {
    JsonReader full(token);
    auto read = full.read_string();
    for (size_t max : {size_t{0}, size_t{1} << 20}) {
      JsonReader r(token);
      // bytes starts at 99 so that the check below shows it is overwritten with the decoded
      // length.
      size_t bytes = 99;
      auto got = r.read_string_unless_longer(max, bytes);
      ASSERT_EQ(got.ok(), read.ok()) << token << " max " << max;
      if (!read.ok()) {
        EXPECT_EQ(got.error().message(), read.error().message()) << token;
        continue;
      }
      EXPECT_EQ(bytes, read->size()) << token;
      // Both readers must stop at the same offset, so passing over a string leaves the reader
      // where reading it would.
      EXPECT_EQ(r.offset(), full.offset()) << token;
      // With a limit of 0 any non-empty string is too long and gives an empty optional. The empty
      // string still fits and is returned.
      if (max == 0 && !read->empty()) {
        EXPECT_FALSE(got->has_value()) << token;
      } else {
        ASSERT_TRUE(got->has_value()) << token;
        EXPECT_EQ(**got, *read) << token;
      }
    }
  }
}

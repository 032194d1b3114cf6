// One script of file-tool calls that carries é, 日 and an emoji through names and contents,
// shared by the one-shot run of the Linux binary and by kavrin.exe under wine: every file tool
// gets a name with all three, and each call names what its answer to the model must hold.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/json.h"

namespace kavrin::test::unicode_files {

inline const std::string kDir = "d\xC3\xA9-\xE6\x97\xA5-\xF0\x9F\x98\x80";      // dé-日-😀
inline const std::string kName = "\xC3\xA9-\xE6\x97\xA5-\xF0\x9F\x98\x80.txt";  // é-日-😀.txt
inline const std::string kCopy = "copie-\xE6\x97\xA5\xF0\x9F\x98\x80.txt";      // copie-日😀.txt
inline const std::string kText = "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\n";
// The edit turns "日本" into "日本😀é".
inline const std::string kOld = "\xE6\x97\xA5\xE6\x9C\xAC";
inline const std::string kNew = "\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80\xC3\xA9";
inline const std::string kEdited = "caf\xC3\xA9 " + kNew + " \xF0\x9F\x98\x80\n";

struct Call {
  std::string id;
  std::string tool;
  base::Json args;
  std::string answer_holds;  // what the tool's answer, as the model receives it, contains
};

// In order: make the folder, write, read, edit, list, glob, search, copy, then delete the
// original. Afterwards only `kDir/kCopy` is left, holding `kEdited`.
inline std::vector<Call> calls() {
  const std::string file = kDir + "/" + kName;
  const std::string copy = kDir + "/" + kCopy;
  return {
      {"u1", "create_directory", {{"path", kDir}}, kDir},
      {"u2", "write_file", {{"path", file}, {"content", kText}}, kName},
      {"u3",
       "read_file",
       {{"path", file}},
       "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
      {"u4",
       "edit_file",
       {{"path", file}, {"edits", base::Json::array({{{"old_text", kOld}, {"new_text", kNew}}})}},
       kName},
      {"u5", "list_directory", {{"path", kDir}}, kName},
      {"u6", "find_path", {{"glob", "**/*\xF0\x9F\x98\x80.txt"}}, kName},
      {"u7", "search_code", {{"pattern", kNew}, {"path", kDir}}, kName},
      {"u8", "copy_path", {{"source_path", file}, {"destination_path", copy}}, kCopy},
      {"u9", "delete_path", {{"path", file}}, kName},
  };
}

// After the run: each call's answer as the model got it (`answer_of` the call's id) holds what
// the call names, and the work dir holds only the edited copy.
inline void expect_outcome(const std::function<std::string(const std::string&)>& answer_of,
                           const std::filesystem::path& work) {
  namespace fs = std::filesystem;
  for (const auto& c : calls())
    EXPECT_THAT(answer_of(c.id), ::testing::HasSubstr(c.answer_holds)) << c.tool;
  const fs::path dir = work / fs::u8path(kDir);
  EXPECT_FALSE(fs::exists(dir / fs::u8path(kName)));
  std::ifstream in(dir / fs::u8path(kCopy), std::ios::binary);
  std::string copy((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(copy, kEdited);
}

}  // namespace kavrin::test::unicode_files

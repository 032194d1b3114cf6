/*
 * Tests the Windows path helpers against a made-up machine whose canonicalize function knows three
 * directories. The table cases cover several helpers: telling absolute paths apart, lexical
 * normalisation, stripping the verbatim prefix, and resolving a path inside a list of roots. They
 * also cover case-blind name comparison, reserved and unsafe names, unscoped resolution, and
 * workspace checks. Each scoped case reduces to one string, the resolved path or "ERR " and the
 * message, so a single table holds successes and denials alike.
 */
#include "tools/win_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace kavrin::tools::winpath {
namespace {

// The directories that "exist" on the imagined machine, with their canonical forms.
CanonicalizeFn machine() {
  // Keys match only exactly as spelled. "Z:\\" canonicalizes to a UNC share path rather than a
  // drive path.
  static const std::map<std::string, std::string> dirs = {
      {"C:\\work", "\\\\?\\C:\\work"},
      {"D:\\data", "\\\\?\\D:\\data"},
      {"Z:\\", "\\\\?\\UNC\\server\\share\\dir"},
  };
  // Any directory not in the map, such as "E:\\new\\proj", gives nullopt. The table then shows the
  // root used as written: "a\\b.txt" under it gives "E:\\new\\proj\\a\\b.txt".
  return [](std::string_view d) -> std::optional<std::string> {
    auto it = dirs.find(std::string(d));
    if (it == dirs.end()) return std::nullopt;
    return it->second;
  };
}

// Folds success and failure into one comparable string.
std::string scoped(std::vector<std::string> roots, std::string_view p) {
  auto r = resolve_scoped_path(roots, p, machine());
  return r.ok() ? r.value() : "ERR " + r.error().message();
}

// A drive-relative "C:notes.txt" and both UNC spellings count as absolute. A rooted path with no
// drive does not, and "1:x" does not because a drive must be a letter.
TEST(WinPath, LooksAbsolute) {
  struct Case {
    const char* text;
    bool abs;
  } cases[] = {{"C:notes.txt", true}, {"//server/share/x", true}, {"\\\\server\\s", true},
               {"C:\\x", true},       {"\\\\?\\C:\\x", true},     {"\\notes.txt", false},
               {"/notes.txt", false}, {"src\\a.py", false},       {"1:x", false}};
  for (const auto& c : cases) EXPECT_EQ(looks_absolute(c.text), c.abs) << c.text;
}

// "/" becomes "\\", and "." and "name\\.." pairs drop out along with the trailing separator. A
// ".." right after a drive root is kept. Verbatim paths are left untouched, and a "//server/share"
// root keeps its slashes while the rest is joined with "\\".
TEST(WinPath, NormalizeAndStrip) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"C:/work/./src/../lib/", "C:\\work\\lib"},
               {"C:\\..", "C:\\.."},
               {"a\\..\\..", ".."},
               {"../..", ""},
               {"\\\\?\\C:\\work\\x", "\\\\?\\C:\\work\\x"},
               {"//server/share/a/./b", "//server/share\\a\\b"}};
  for (const auto& c : cases) EXPECT_EQ(normalize_lexically(c.in), c.out) << c.in;
  // The prefix goes in either slash form. A bare "\\\\?" with nothing after it is returned
  // unchanged.
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\server\\share\\dir"), "UNC\\server\\share\\dir");
  EXPECT_EQ(strip_verbatim_prefix("//?/C:/x"), "C:/x");
  EXPECT_EQ(strip_verbatim_prefix("\\\\?"), "\\\\?");
}

// Surrounding whitespace is trimmed, and a relative path joins the first root's canonical form. An
// absolute path inside any root comes back as typed, whatever its case. Denied cases: escaping by
// "..", a rooted path with no drive, a drive-relative path, UNC and device paths, a stream colon,
// reserved names, and names ending in a dot or space. The UNC path is denied even though it names
// the share that "Z:\\" canonicalizes to. Any empty root fails the whole call.
TEST(WinPath, ResolveScopedTable) {
  std::vector<std::string> work{"C:\\work"};
  std::vector<std::string> with_data{"C:\\work", "D:\\data"};
  struct Case {
    std::vector<std::string> roots;
    const char* path;
    const char* want;
  } cases[] = {
      {work, "  src\\a.py  ", "\\\\?\\C:\\work\\src\\a.py"},
      {work, " \t ", "ERR Empty path"},
      {work, "src\\..\\..\\secret.txt", "ERR Path traversal denied: src\\..\\..\\secret.txt"},
      {with_data, "D:\\data\\x.csv", "D:\\data\\x.csv"},
      {with_data, "x.csv", "\\\\?\\C:\\work\\x.csv"},
      {work, "c:\\work\\a.txt", "c:\\work\\a.txt"},
      {work, "C:\\WORK\\a.txt", "C:\\WORK\\a.txt"},
      {{"E:\\Proj\\\xC3\x84rger"}, "e:\\PROJ\\\xC3\xA4RGER\\x", "e:\\PROJ\\\xC3\xA4RGER\\x"},
      {work, "\\\\?\\C:\\work\\sub/../y.txt",
       "ERR Invalid path: a \"\\\\?\\\" path separates names with \"\\\" only, and no name may "
       "hold \"/\": \\\\?\\C:\\work\\sub/../y.txt"},
      {work, "\\\\?\\C:\\work\\sub\\..\\y.txt", "\\\\?\\C:\\work\\y.txt"},
      {work, "src/./x/../b.txt", "\\\\?\\C:\\work\\src\\b.txt"},
      {work, "\\notes.txt", "ERR Path traversal denied: \\notes.txt"},
      {{"E:\\new\\proj"}, "a\\b.txt", "E:\\new\\proj\\a\\b.txt"},
      {{"Z:\\"}, "x.txt", "\\\\?\\UNC\\server\\share\\dir\\x.txt"},
      {{"Z:\\"},
       "\\\\server\\share\\dir\\x",
       "ERR Path traversal denied: \\\\server\\share\\dir\\x"},
      {{""}, "a", "ERR Working directory is empty"},
      {{"C:\\work", ""}, "D:\\x", "ERR Working directory is empty"},
      {work, "D:notes.txt", "ERR Path traversal denied: D:notes.txt"},
      {work, "\\\\host\\share\\x", "ERR Path traversal denied: \\\\host\\share\\x"},
      {work, "\\\\.\\C:\\work\\a", "ERR Path traversal denied: \\\\.\\C:\\work\\a"},
      {work, "a.txt:secret", "ERR Path traversal denied: a.txt:secret"},
      {work, "src\\NUL", "ERR Path traversal denied: src\\NUL"},
      {work, "con.txt", "ERR Path traversal denied: con.txt"},
      {work, "secret.", "ERR Path traversal denied: secret."},
      {work, "dir \\a.txt", "ERR Path traversal denied: dir \\a.txt"},
      {work, "C:\\work\\x\\..\\..\\y", "ERR Path traversal denied: C:\\work\\x\\..\\..\\y"},
  };
  for (const auto& c : cases) EXPECT_EQ(scoped(c.roots, c.path), c.want) << c.path;
  // A rooted second part keeps only the first part's drive, in verbatim form as well.
  EXPECT_EQ(join("\\\\?\\C:\\work", "\\notes.txt"), "\\\\?\\C:\\notes.txt");
  EXPECT_EQ(join("C:\\work", "\\notes.txt"), "C:\\notes.txt");
}

// Names compare as the file system compares them: each UTF-16 unit upper-cased alone, with no
// normalisation and no case folding that changes a name's length.
TEST(WinPath, ComponentPrefixComparesNamesWithoutCase) {
  struct Case {
    const char* base;
    const char* path;
    bool within;
  } cases[] = {
      {"C:\\Work", "c:\\WORK\\x", true},
      {"\\\\Server\\Share\\Dir", "//server/SHARE/dir/x", true},
      {"C:\\\xC3\x84rger", "C:\\\xC3\xA4RGER\\x", true},                       // Ärger, äRGER
      {"C:\\\xD0\x94\xD0\xBE\xD0\xBC", "C:\\\xD0\xB4\xD0\x9E\xD0\x9C", true},  // Дом, дОМ
      {"C:\\stra\xC3\x9F"
       "e",
       "C:\\STRASSE", false},                          // no ß -> SS
      {"C:\\caf\xC3\xA9", "C:\\cafe\xCC\x81", false},  // é is not e + accent
      {"C:\\work", "C:\\workx", false},
      {"C:\\work", "D:\\work\\x", false},
  };
  // Only whole names match, so "C:\\work" does not contain "C:\\workx", and "/" and "\\" count as
  // the same separator.
  for (const auto& c : cases)
    EXPECT_EQ(is_component_prefix(c.base, c.path), c.within) << c.base << " " << c.path;
}

// Device names count whatever their case or extension, even with a space before the dot, as do COM
// and LPT with digits 1 to 9. Names holding ':' or ending in '.' or a space count too, while COM0,
// COM10 and near-misses like "null" do not.
TEST(WinPath, UnsafeNames) {
  for (const char* name : {"NUL", "nul.txt", "Con", "aux.tar.gz", "nul .txt", "COM1", "lpt9.log",
                           "CONIN$", "com\xC2\xB9", "a:b", "a::$DATA", "x.", "x ", "..."})
    EXPECT_TRUE(is_unsafe_name(name)) << name;
  for (const char* name : {"null", "console.txt", "COM0", "COM10", "lpt", ".env", "a.b",
                           "caf\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80.txt", "con_fig"})
    EXPECT_FALSE(is_unsafe_name(name)) << name;
}

// No root check applies here, so ".." may climb out of the working directory.
TEST(WinPath, UnscopedInsideAndRelative) {
  EXPECT_EQ(resolve_unscoped_path("C:\\work", "..\\other\\f", machine()).value(), "C:\\other\\f");
  EXPECT_EQ(resolve_unscoped_path("C:\\work", "", machine()).error().message(), "Empty path");
  EXPECT_THAT(resolve_unscoped_path("C:\\work", "\\\\?\\C:\\x/..\\y", machine()).error().message(),
              ::testing::StartsWith("Invalid path: "));
  struct Case {
    const char* path;
    const char* wd;
    bool inside;
  } cases[] = {{"C:\\WORK\\a.txt", "C:\\work", true},
               {"C:\\x", "C:\\", true},
               {"src\\a", "C:\\work", true},
               {"C:\\workx", "C:\\work", false},
               {"", "C:\\work", true},
               {"..\\x", "C:\\work", false},
               {"\\\\?\\c:\\work\\y", "C:\\Work", true},
               {"a", "  ", false}};
  // An empty path counts as inside, and case and the verbatim prefix are ignored. A blank or
  // absent working directory contains nothing.
  for (const auto& c : cases) EXPECT_EQ(is_inside_workspace(c.path, c.wd), c.inside) << c.path;
  EXPECT_FALSE(is_inside_workspace("a", std::nullopt));
  EXPECT_TRUE(is_within_any_root("D:\\data\\x", {"C:\\work", "D:\\data"}));
  EXPECT_FALSE(is_within_any_root("D:\\data\\x", {}));

  // The result uses "/" separators and is "." for the workspace itself. A path outside the
  // workspace comes back whole, with its separators turned to "/".
  EXPECT_EQ(workspace_relative_path("C:\\work", "\\\\?\\C:\\work\\src\\a.py", machine()),
            "src/a.py");
  EXPECT_EQ(workspace_relative_path("C:\\work", "\\\\?\\C:\\work", machine()), ".");
  EXPECT_EQ(workspace_relative_path("C:\\work", "D:\\data\\x.csv", machine()), "D:/data/x.csv");
  // A trailing separator, letter case and the verbatim prefix make no difference to the canonical
  // string.
  EXPECT_EQ(canonical_path_string("C:\\Work\\"), canonical_path_string("\\\\?\\c:\\work"));
}

}  // namespace
}  // namespace kavrin::tools::winpath

// BMP files, the OCR word list and the screenshot result text.
#include "desktop/screen.h"

#include <gmock/gmock.h>
#include <signal.h>

#include <cerrno>
#include <memory>
#include <regex>

#include "desktop/entry_points.h"
#include "desktop/launch.h"
#include "fake_session.h"
#include "platform/env.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

uint32_t u32_at(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// 2x2: bottom row blue, green; top row red, white (bottom-up BGRA, the fourth byte as an X
// server leaves it: 255 under a glyph).
desktop::Capture two_by_two() {
  desktop::Capture c;
  c.width = 2;
  c.height = 2;
  c.pixels = std::string("\xFF\0\0\0\0\xFF\0\xFF\0\0\xFF\0\xFF\xFF\xFF\xFF", 16);
  return c;
}

TEST(DesktopScreen, BmpHeaderAndUprightRoundTrip) {
  auto c = two_by_two();
  auto bmp = desktop::encode_bmp(2, 2, c.pixels);
  ASSERT_TRUE(bmp.ok());
  EXPECT_EQ(bmp->size(), 2u * 2 * 4 + 54);
  EXPECT_EQ(bmp->substr(0, 2), "BM");
  EXPECT_EQ(u32_at(*bmp, 2), 70u);
  EXPECT_EQ(u32_at(*bmp, 10), 54u);
  EXPECT_EQ(u32_at(*bmp, 22), 2u);  // positive height: rows bottom-up
  // The pixels as the screen shows them: no stray alpha.
  EXPECT_EQ(bmp->substr(54), std::string("\xFF\0\0\0\0\xFF\0\0\0\0\xFF\0\xFF\xFF\xFF\0", 16));
  auto img = desktop::decode_bmp(*bmp);
  ASSERT_TRUE(img.ok());
  // Top-down RGB: red, white, blue, green.
  EXPECT_EQ(img->pixels, std::string("\xFF\0\0\xFF\xFF\xFF\0\0\xFF\0\xFF\0", 12));
  EXPECT_FALSE(desktop::encode_bmp(2, 2, c.pixels.substr(0, 15)).ok());
  EXPECT_FALSE(desktop::decode_bmp("BM" + std::string(60, '\0')).ok());
}

TEST(DesktopScreen, WordListShowsBoxesAndCentres) {
  desktop::OcrReading r{"Login", {{"Login", 10, 20, 31, 12}, {"\"q\"", 0, 0, 3, 3}}};
  std::string out;
  desktop::format_ocr_words(out, r);
  EXPECT_EQ(out,
            "\n\n--- OCR Words (click targets) ---\n\"Login\" bbox=(10,20,31,12) center=(25,26)"
            "\n\"\"q\"\" bbox=(0,0,3,3) center=(1,1)");
  std::string none;
  desktop::format_ocr_words(none, desktop::OcrReading{});
  EXPECT_EQ(none, "");
}

TEST(DesktopScreen, FileNameIsLocalTimeStamp) {
  EXPECT_TRUE(std::regex_match(desktop::screenshot_file_name(1700000000),
                               std::regex("kavrin_desktop_[0-9]{8}_[0-9]{6}\\.bmp")));
}

TEST(DesktopScreen, ScreenshotTextWithOcrOutcomes) {
  TempDir dir;
  struct Case {
    base::Result<desktop::OcrReading> reading;
    std::string tail;
  };
  std::vector<Case> cases;
  cases.push_back({base::Error("OCR engine unavailable: no data"),
                   "\n(OCR failed: OCR engine unavailable: no data)"});
  cases.push_back({desktop::OcrReading{" \n", {}}, "\n(OCR: no text found)"});
  cases.push_back(
      {desktop::OcrReading{"Log\x1bin\n\n", {{"Log\x1bin", 1, 2, 3, 4}, {"  ", 0, 0, 1, 1}}},
       "\n\n--- OCR Text ---\nLogin\n\n--- OCR Words (click targets) ---\n\"Login\" "
       "bbox=(1,2,3,4) center=(2,4)"});
  for (auto& c : cases) {
    FakeAccess access;
    access.next->screen = two_by_two();
    access.reading = c.reading;
    auto r = desktop::screenshot_entry(access, {{"ocr", true}}, dir.path());
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->success);
    EXPECT_TRUE(r->duration_ms.has_value());
    EXPECT_THAT(r->output,
                StartsWith("Screenshot saved: " + dir.path().string() + "/kavrin_desktop_"));
    EXPECT_THAT(r->output, HasSubstr(".bmp\nDimensions: 2×2\nSize: 70 bytes"));
    EXPECT_THAT(r->output, EndsWith(c.tail));
  }
  FakeAccess plain;
  plain.next->screen = two_by_two();
  auto r = desktop::screenshot_entry(plain, {{"ocr", "true"}}, dir.path());
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(r->output, EndsWith("Size: 70 bytes"));
}

// The browser's screen readings read the window in front on its own, wherever it stands (a dark
// desktop beside it would change how its text reads), and give word boxes on the screen; the
// whole screen when no window is in front, or the window fills it.
TEST(DesktopScreen, ReadingTakesTheWindowInFrontWhereverItStands) {
  // 4x3, each pixel's blue byte its index in reading order (bottom-up BGRA rows).
  desktop::Capture screen;
  screen.width = 4;
  screen.height = 3;
  for (int row = 2; row >= 0; --row)
    for (int x = 0; x < 4; ++x) screen.pixels += std::string{char(row * 4 + x), 0, 0, 0};
  struct Case {
    std::optional<desktop::WindowEntry> front;
    std::string picture;  // "{width}x{height}"
    std::string blues;    // the blue bytes read, top-down
    uint32_t word_x, word_y;
  };
  auto window = [](int32_t x, int32_t y, int32_t w, int32_t h, bool minimized = false) {
    return desktop::WindowEntry{5, "Page - Chromium", "Chromium", x, y, w, h, minimized, 0, 0};
  };
  const Case cases[] = {
      {window(1, 1, 2, 2), "2x2", std::string{5, 6, 9, 10}, 11, 21},
      {window(-3, -1, 5, 2), "2x1", std::string{0, 1}, 10, 20},
      {window(2, 1, 9, 9), "2x2", std::string{6, 7, 10, 11}, 12, 21},
      {window(0, 0, 4, 3), "4x3", "", 10, 20},
      {window(1, 1, 2, 2, true), "4x3", "", 10, 20},
      {window(7, 7, 2, 2), "4x3", "", 10, 20},
      {std::nullopt, "4x3", "", 10, 20},
  };
  for (const auto& c : cases) {
    FakeAccess access;
    access.next->screen = screen;
    if (c.front) {
      access.next->windows_list = {*c.front};
      access.next->active = c.front->id;
    }
    access.reading = desktop::OcrReading{"w", {{"w", 10, 20, 3, 4}}};
    auto session = access.open_session();
    ASSERT_TRUE(session.ok());
    auto r = desktop::read_screen(**session, access);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_THAT(access.recognized, ::testing::ElementsAre(c.picture)) << c.picture;
    if (!c.blues.empty()) {
      std::string blues;
      for (size_t i = 2; i < access.last_pixels.size(); i += 3) blues += access.last_pixels[i];
      EXPECT_EQ(blues, c.blues) << c.picture;
    }
    ASSERT_EQ(r->words.size(), 1u);
    EXPECT_EQ(r->words[0].x, c.word_x) << c.picture;
    EXPECT_EQ(r->words[0].y, c.word_y) << c.picture;
  }
}

TEST(DesktopLaunch, FailuresNameTheReason) {
  TempDir dir;
  auto plain = dir.write("not-exec", "data");
  struct Case {
    std::string name;
    std::string text;
  };
  for (const Case& c :
       {Case{"/no/such/program", "Could not launch /no/such/program: file not found"},
        Case{"", "Could not launch : file not found"},
        Case{"kavrin-no-such-program", "Could not launch kavrin-no-such-program: file not found"},
        Case{plain.string(), "Could not launch " + plain.string() + ": access denied"}}) {
    auto r = desktop::launch_app(c.name, {});
    EXPECT_EQ(r, desktop::failure(c.text));
  }
  EnvGuard editor("EDITOR", "true");
  EXPECT_EQ(desktop::resolve_app("Editor"), platform::find_program("true"));
  EXPECT_EQ(desktop::resolve_app("true"), platform::find_program("true"));
}

// A window list that gains the window "New one" of process `pid` (0: it names none; -1: the one
// whose number is in `pid_file`) at its `appears_at`-th reading. With `launcher_file`, not
// before a reading after one that found the process whose number that file holds gone: the
// launch has recorded the program's end by then, however slowly the program ended.
desktop::WindowLister window_appearing(int appears_at, std::shared_ptr<int> readings, int64_t pid,
                                       std::filesystem::path pid_file,
                                       std::filesystem::path launcher_file) {
  auto launcher_gone = std::make_shared<bool>(false);
  return [=] {
    std::vector<desktop::WindowEntry> list{{1, "Old one", "C", 0, 0, 9, 9, false, 0}};
    int64_t owner = pid < 0 ? std::atoll(read_file(pid_file).c_str()) : pid;
    bool after_launcher = launcher_file.empty() || *launcher_gone;
    if (!launcher_file.empty()) {
      int launcher = std::atoi(read_file(launcher_file).c_str());
      if (launcher > 0 && ::kill(launcher, 0) != 0 && errno == ESRCH) *launcher_gone = true;
    }
    if (++*readings >= appears_at && after_launcher && (pid >= 0 || owner > 0))
      list.push_back({2, "New one\x1b", "C", 0, 0, 9, 9, false, 0, owner});
    list.push_back({3, "", "C", 0, 0, 9, 9, false, 0});  // untitled: never the new window
    return list;
  };
}

TEST(DesktopLaunch, SaysWhatBecameOfTheProgram) {
  TempDir dir;
  auto pid_file = dir / "child.pid";
  auto launcher_file = dir / "launcher.pid";
  // A launcher that says its pid and ends at once.
  const std::string launcher = "echo $$ > \"$0\"; exit 0";
  struct Case {
    std::vector<std::string> args;
    int appears_at;
    bool success;
    std::string pattern;
    int64_t window_pid = 0;
    bool after_launcher = false;  // the window comes once the launcher has ended
  };
  const Case cases[] = {
      {{"-c", "echo bad >&2; exit 4"},
       1000,
       false,
       R"(^Could not launch /bin/sh: pid [0-9]+ exited with status 4 after [0-9]+ ms\. )"
       R"(Output:\nbad$)"},
      {{"-c", "kill -9 $$"},
       1000,
       false,
       R"(^Could not launch /bin/sh: pid [0-9]+ was killed by signal 9 after [0-9]+ ms \(no output\)$)"},
      // A launcher hands the work on and ends; the window comes later, and is not known to be
      // the one it handed the work to.
      {{"-c", launcher, launcher_file.string()},
       3,
       true,
       R"(\npid [0-9]+ exited with status 0 after [0-9]+ ms \(a launcher hands the work on\); a )"
       R"(new window appeared after [0-9]+ ms, not known to be its own \(the window names no )"
       R"(process\): "New one" \(no output\)$)",
       0,
       true},
      {{"-c", launcher, launcher_file.string()},
       3,
       true,
       R"(\(a launcher hands the work on\); a window of another process \(pid )" +
           std::to_string(::getpid()) + R"(\) appeared after [0-9]+ ms: "New one" \(no output\)$)",
       ::getpid(),
       true},
      {{"-c", "exec sleep 30"},
       3,
       true,
       R"(\npid ([0-9]+) is running; a new window appeared after [0-9]+ ms while the program )"
       R"(ran, not known to be its own \(the window names no process\): "New one"$)"},
      // A window of a process the program started is its own.
      {{"-c", "sleep 30 & echo $! > \"$0\"; wait", pid_file.string()},
       3,
       true,
       R"(\npid ([0-9]+) is running; a new window appeared after [0-9]+ ms: "New one"$)",
       -1},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(launcher_file);
    auto readings = std::make_shared<int>(0);
    auto r = desktop::launch_app(
        "/bin/sh", c.args,
        window_appearing(c.appears_at, readings, c.window_pid, pid_file,
                         c.after_launcher ? launcher_file : std::filesystem::path()));
    EXPECT_EQ(r.success, c.success) << r.output;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(r.output, m, std::regex(c.pattern))) << r.output;
    EXPECT_EQ(r.duration_ms.has_value(), c.success);
    // The program leads a group of its own.
    if (m.size() > 1 && m[1].matched) ::kill(-std::stoi(m[1]), SIGKILL);
  }
}

}  // namespace
}  // namespace kavrin::test

/*
 * Checks logging and the thread channels. It covers LogFilter directives, the line layout with
 * spans, fields and escaped control characters, routing records to a file writer and a screen
 * callback, and LogCapture. It also covers channels with many producers, one-shot channels and
 * LineSplitter, which turns chunks into lines. install_logger sets a process-wide logger and
 * returns the config it replaces, so the route tests install a default config again before they
 * finish.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/channel.h"
#include "base/line_splitter.h"
#include "base/log.h"
#include "support/log_capture.h"

using namespace kavrin::base;

TEST(LogFilter, DirectivesAndFallback) {
  // The bare "warn" is the level for targets that no directive names. "kavrin::llm=debug" also
  // covers targets below it after "::", but not "kavrin::llmx", which only shares its text prefix.
  auto f = LogFilter::parse("warn,kavrin::llm=debug");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->enabled(LogLevel::Debug, "kavrin::llm"));
  EXPECT_TRUE(f->enabled(LogLevel::Debug, "kavrin::llm::responses"));
  EXPECT_FALSE(f->enabled(LogLevel::Debug, "kavrin::llmx"));
  EXPECT_FALSE(f->enabled(LogLevel::Info, "kavrin::config"));
  EXPECT_TRUE(f->enabled(LogLevel::Warn, "kavrin::config"));
  // An unknown level makes the whole filter fail to parse. An empty filter parses but enables
  // nothing, not even errors.
  EXPECT_FALSE(LogFilter::parse("kavrin=verbose").has_value());
  auto empty = LogFilter::parse("");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->enabled(LogLevel::Error, "kavrin"));
}

TEST(LogLine, LayoutWithoutColour) {
  // Level names are padded to five characters, which is why INFO and WARN start with a space.
  EXPECT_EQ(format_log_line(LogLevel::Info, "saved", {{"path", "/x"}}, false),
            " INFO saved path=/x\n");
  // The span stays open until the end of the test and puts its name and fields in front of the
  // lines logged after it.
  LogSpan span("turn", {{"id", 3}});
  EXPECT_EQ(format_log_line(LogLevel::Warn, "slow", {}, false), " WARN turn{id=3}: slow\n");
  std::string colored = format_log_line(LogLevel::Error, "x", {}, true);
  EXPECT_NE(colored.find("\x1b[31mERROR"), std::string::npos);
}

// What a server or a file sent never drives the terminal and never breaks the line.
TEST(LogLine, ControlCharactersInTextAreEscaped) {
  struct Case {
    std::string_view value;
    std::string_view shown;
  } cases[] = {
      {"\x1b[2J\x1b]0;title\x07", "\\u{1b}[2J\\u{1b}]0;title\\u{7}"},
      {"a\nWARN forged\r\n", "a\\nWARN forged\\r\\n"},
      {"tab\there", "tab\there"},
      {"\x7f\xC2\x9B"
       "1m",
       "\\u{7f}\\u{9b}1m"},
      {"\xff", "\xEF\xBF\xBD"},
      {"中文 ok", "中文 ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_log_line(LogLevel::Warn, "bad", {{"data", c.value}}, false),
              " WARN bad data=" + std::string(c.shown) + "\n");
    EXPECT_EQ(format_log_line(LogLevel::Warn, c.value, {}, false),
              " WARN " + std::string(c.shown) + "\n");
  }
}

TEST(LogCapture, CollectsLines) {
  kavrin::test::LogCapture cap;
  KLOG_INFO("kavrin::config", "migrated", {"from", "a"}, {"to", "b"});
  EXPECT_TRUE(cap.contains("INFO migrated from=a to=b"));
}

// A route takes every record to its file writer, and only warnings and errors to the screen,
// as their level and text for the front end to show in its own style (colour on or not).
TEST(LogRoute, FileGetsEveryRecordScreenOnlyWarnings) {
  std::vector<std::string> file, screen;
  LoggerConfig config;
  // The first callback gets every formatted line. The second gets only records at or above Warn,
  // as a level and text without the level name or newline, and the expected strings show Warn as 2
  // and Error as 1.
  config.route = LogRoute{
      [&](std::string_view l) { file.emplace_back(l); },
      [&](LogLevel level, std::string_view text) {
        screen.push_back(std::to_string(static_cast<int>(level)) + " " + std::string(text));
      },
      LogLevel::Warn};
  install_logger(config);
  KLOG_INFO("kavrin::agent", "agent loop", {"iteration", 0});
  {
    // The span's field holds an escape byte, which must come out escaped in both the file line and
    // the screen text.
    LogSpan span("mcp", {{"server", "s\x1b[2J"}});
    KLOG_WARN("kavrin::agent", "slow", {"e", "x\ny"});
  }
  KLOG_ERROR("kavrin::agent", "failed");
  KLOG_DEBUG("kavrin::agent", "filtered");
  // Both lambdas capture the local vectors by reference, so the route is replaced before the test
  // ends and no later log record writes into vectors that no longer exist.
  install_logger(LoggerConfig{});
  EXPECT_EQ(file, (std::vector<std::string>{" INFO agent loop iteration=0\n",
                                            " WARN mcp{server=s\\u{1b}[2J}: slow e=x\\ny\n",
                                            "ERROR failed\n"}));
  EXPECT_EQ(screen,
            (std::vector<std::string>{"2 mcp{server=s\\u{1b}[2J}: slow e=x\\ny", "1 failed"}));
}

// A capture keeps the records of its lifetime only: the route in force before gets the rest.
TEST(LogRoute, CaptureHandsTheLoggerBack) {
  std::vector<std::string> file;
  LoggerConfig config;
  config.color = false;
  config.route =
      LogRoute{[&](std::string_view l) { file.emplace_back(l); }, nullptr, LogLevel::Warn};
  install_logger(config);
  {
    // While the capture lives it takes even a Debug record and the file route gets nothing. Once
    // the capture is destroyed, the "after" line goes to the earlier route again.
    kavrin::test::LogCapture cap;
    KLOG_DEBUG("kavrin::agent", "kept");
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"DEBUG kept"}));
  }
  KLOG_INFO("kavrin::agent", "after");
  LoggerConfig replaced = install_logger(LoggerConfig{});
  // install_logger returns the config it replaced, here the one that still has the file route.
  EXPECT_TRUE(replaced.route.has_value());
  EXPECT_EQ(file, (std::vector<std::string>{" INFO after\n"}));
}

TEST(Channel, ManyProducersAndClose) {
  auto [tx, rx] = make_channel<int>();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([tx = tx, t] {
        // Each thread owns its own copy of the sender, and the threads have joined by the time the
        // block closes.
        for (int i = 0; i < 1000; ++i) tx.send(t * 1000 + i);
      });
  }
  // With the thread copies gone, this drops the last sender, so recv can report the end after the
  // 4000 values instead of waiting.
  tx.reset();
  int n = 0;
  while (rx.recv()) ++n;
  EXPECT_EQ(n, 4000);
  int v;
  EXPECT_EQ(rx.recv_for(v, std::chrono::milliseconds(10)), RecvStatus::Closed);
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
  auto [tx, rx] = make_channel<int>();
  int v;
  // An open, empty channel times out rather than reporting Closed. After close(), send returns
  // false.
  EXPECT_EQ(rx.recv_for(v, std::chrono::milliseconds(5)), RecvStatus::Timeout);
  rx.close();
  EXPECT_FALSE(tx.send(1));
}

TEST(OneShot, ValueAndDroppedSender) {
  auto [tx, rx] = make_oneshot<std::string>();
  std::jthread t([tx = std::move(tx)]() mutable { tx.send("yes"); });
  EXPECT_EQ(rx.recv(), "yes");
  auto [tx2, rx2] = make_oneshot<int>();
  { auto dropped = std::move(tx2); }
  int v;
  EXPECT_EQ(rx2.recv_for(v, std::chrono::milliseconds(50)), RecvStatus::Closed);
}

TEST(LineSplitter, KeepsPartialLines) {
  LineSplitter s;
  std::vector<std::string> lines;
  auto push = [&](std::string_view l) { lines.emplace_back(l); };
  s.feed("ab", push);
  s.feed("c\nd", push);
  s.feed("\n\ne", push);
  s.finish(push);
  // Chunks that split a line are joined, the empty line between two newlines is kept, and finish()
  // flushes the trailing "e" that has no newline.
  EXPECT_EQ(lines, (std::vector<std::string>{"abc", "d", "", "e"}));
}

// With a hold limit, a line is held only up to it, whichever chunk brings the rest, and the
// whole line's length is still told.
TEST(LineSplitter, HoldsALineOnlyUpToItsLimit) {
  // With a limit of 4, "abcdefg" is held as "abcd" with length 7. "hi", "jklm" and the megabyte of
  // x make one line held as "hijk" with length 2+4+2^20, so pending_size stays at 4 throughout.
  // "last line" gives "last" with length 9.
  LineSplitter s(4);
  std::vector<std::pair<std::string, size_t>> lines;
  auto push = [&](std::string_view l, size_t length) { lines.emplace_back(l, length); };
  s.feed("abcdefg\nhi", push);
  s.feed("jklm", push);
  EXPECT_EQ(s.pending_size(), 4u);
  s.feed(std::string(1 << 20, 'x'), push);
  EXPECT_EQ(s.pending_size(), 4u);
  s.feed("\nabcd\n\nlast line", push);
  s.finish(push);
  using Line = std::pair<std::string, size_t>;
  EXPECT_EQ(lines, (std::vector<Line>{
                       {"abcd", 7}, {"hijk", 6 + (1 << 20)}, {"abcd", 4}, {"", 0}, {"last", 9}}));
}

TEST(Channel, DefaultConstructedEndsAreClosed) {
  // Default-constructed receivers act as closed: recv gives nothing, recv_for gives Closed, and
  // close() may still be called.
  Receiver<int> rx;
  int v;
  EXPECT_FALSE(rx.recv().has_value());
  EXPECT_EQ(rx.recv_for(v, std::chrono::milliseconds(1)), RecvStatus::Closed);
  rx.close();
  OneShotReceiver<int> orx;
  EXPECT_FALSE(orx.recv().has_value());
}

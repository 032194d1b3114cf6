#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#endif

#include <string>
#include <vector>

#include "platform/key_reader.h"
#include "platform/process.h"

namespace kavrin::platform {
namespace {

// The keys of `bytes` as the decoder gives them with nothing more to come after, each as its
// code number (and its character for text); "…" when the rest waits for more bytes.
std::string keys_of(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    auto k = decode_key(bytes, false);
    if (!k) return out + "…";
    if (!out.empty()) out += ' ';
    out += k->key.code == KeyCode::Char ? "U+" + std::to_string(k->key.ch)
                                        : std::to_string(static_cast<int>(k->key.code));
    bytes.remove_prefix(k->used);
  }
  return out;
}

std::string code(KeyCode c) {
  return std::to_string(static_cast<int>(c));
}

// A lead byte followed by a byte that cannot continue its character is invalid at once: the
// byte after it (Enter, Ctrl+C) is a key of its own, at once and once.
TEST(KeyDecode, ALeadByteBeforeAByteThatCannotContinueItIsInvalidAtOnce) {
  const std::string bad = "U+" + std::to_string(0xFFFD);
  struct Case {
    std::string bytes;
    std::string keys;
  } cases[] = {
      {"\xe9\r", bad + " " + code(KeyCode::Enter)},
      {"\xe9\x03", bad + " " + code(KeyCode::Interrupt)},
      {"\xc3x", bad + " U+" + std::to_string('x')},
      {"\xe0\x80", bad + " " + bad},  // E0 80 begins only an overlong form
      {"\xe9", "…"},
      {"\xe6\x97", "…"},
      {"\xf0\x9f\x98", "…"},
      {"\xe6\x97\xa5", "U+" + std::to_string(0x65e5)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(keys_of(c.bytes), c.keys) << testing::PrintToString(c.bytes);
}

// Only a lone ESC (and ESC O) ends its wait by time; the head of a CSI sequence and of a
// character wait for their rest, which is then one key.
TEST(KeyDecode, OnlyALoneEscapeEndsByTime) {
  EXPECT_TRUE(ends_by_time("\x1b"));
  EXPECT_TRUE(ends_by_time("\x1bO"));
  for (std::string_view head : {"\x1b[", "\x1b[2", "\x1b[20", "\x1b[200", "\x1b[1;5", "\xe6"}) {
    EXPECT_FALSE(decode_key(head, false)) << testing::PrintToString(std::string(head));
    EXPECT_FALSE(ends_by_time(head)) << testing::PrintToString(std::string(head));
  }
  EXPECT_EQ(keys_of("\x1b[200~"), code(KeyCode::PasteStart));
  EXPECT_EQ(keys_of("\x1b[201~"), code(KeyCode::PasteEnd));
  EXPECT_EQ(keys_of("\x1b[D"), code(KeyCode::Left));
}

#ifndef _WIN32
// ---- the question's key reader at a real terminal (a pseudo-terminal that a child process
// takes as its own): what the terminal held when the question opened answers nothing, a paste
// under way then is dropped whole however late its rest comes, and a stop or a hang-up is
// reported as one whatever the read returned ----

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// How long the reader waits for a key in the timed reading: well past a paste's quiet time, so
// that a "w" said means the reader heard nothing for longer than that.
constexpr int kTimedWaitMs = kPasteQuietMs + 500;

// A child on a pseudo-terminal of its own, running the reader: it opens it (single keys, paste
// marks), says "o", waits for a byte on `go`, drops what the terminal holds, says "d", then
// says each key it reads ("c<char>", "s" for Stop, "k" for another key) until 'q' or a stop.
// In the timed reading (drop_now_and_time()) it reads once for each byte on `go` (step()),
// waiting at most kTimedWaitMs for a key, and says "w" when none came.
class ReaderChild {
 public:
  ReaderChild() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    ::grantpt(master_);
    ::unlockpt(master_);
    std::string slave = ::ptsname(master_);
    int go[2], said[2];
    EXPECT_EQ(::pipe(go), 0);
    EXPECT_EQ(::pipe(said), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(master_);
      ::close(go[1]);
      ::close(said[0]);
      ::setsid();
      int tty = ::open(slave.c_str(), O_RDWR);
      ::ioctl(tty, TIOCSCTTY, 0);
      for (int fd : {0, 1, 2}) ::dup2(tty, fd);
      static std::atomic<bool> stop{false};
      set_termination_flag(&stop);
      _exit(run(go[0], said[1]));
    }
    ::close(go[0]);
    ::close(said[1]);
    go_ = go[1];
    said_ = said[0];
  }
  ~ReaderChild() {
    if (master_ >= 0) ::close(master_);
    ::close(go_);
    ::close(said_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Bytes as the terminal sends them (typed or pasted).
  void type(std::string_view bytes) { write_all(master_, bytes); }
  void drop_now() { write_all(go_, "g"); }
  void drop_now_and_time() { write_all(go_, "t"); }
  void step() { write_all(go_, "g"); }
  void hang_up() {
    ::close(master_);
    master_ = -1;
  }
  pid_t pid() const { return pid_; }
  // What the child said next, waiting for at most 20 s (the terminal's output is drained on
  // the way); "<none>" when nothing came.
  std::string next_said() {
    while (true) {
      struct pollfd p[2] = {{said_, POLLIN, 0}, {master_, POLLIN, 0}};
      int ready = ::poll(p, master_ >= 0 ? 2 : 1, 20000);
      if (ready <= 0) return "<none>";
      if (p[1].revents & POLLIN) {
        char sink[256];
        (void)!::read(master_, sink, sizeof sink);
      }
      if (!(p[0].revents & (POLLIN | POLLHUP))) continue;
      char c = 0;
      if (::read(said_, &c, 1) != 1) return "<none>";
      if (c != 'c') return std::string(1, c);
      if (::read(said_, &c, 1) != 1) return "<none>";
      return std::string("c") + c;
    }
  }

 private:
  static int run(int go, int said) {
    auto reader = TerminalKeyReader::open(StdStream::In);
    if (!reader.ok()) return 2;
    reader->drop_pastes();
    write_all(said, "o");
    char c = 0;
    if (::read(go, &c, 1) != 1) return 3;
    reader->drop_typed_ahead();
    write_all(said, "d");
    const bool timed = c == 't';
    while (true) {
      if (timed && ::read(go, &c, 1) != 1) return 3;
      auto next = reader->next_within(timed ? kTimedWaitMs : -1);
      if (!next.ok()) return 4;
      if (!*next) {
        // Without a time limit nothing comes back only when a signal cut the wait short.
        if (timed) write_all(said, "w");
        continue;
      }
      auto key = **next;
      if (key.code == KeyCode::Stop) {
        write_all(said, "s");
        return 0;
      }
      if (key.code != KeyCode::Char) {
        write_all(said, "k");
        continue;
      }
      std::string out = "c";
      out += static_cast<char>(key.ch);
      write_all(said, out);
      if (key.ch == 'q') return 0;
    }
  }

  int master_ = -1;
  int go_ = -1;
  int said_ = -1;
  pid_t pid_ = -1;
};

std::string log_text(size_t bytes) {
  std::string text;
  while (text.size() < bytes)
    text += "y 2026-01-01 INFO request " + std::to_string(text.size()) + "\r";
  return text;
}

// Keys typed and a paste begun before the question opened answer nothing, the paste's head and
// tail alike; the first key typed after the paste answers.
TEST(TerminalKeyReader, WhatTheTerminalHeldAndAPasteUnderWayAnswerNothing) {
  struct Row {
    const char* name;
    std::string before;  // held by the terminal when the question opens
    std::string after;   // sent once the question has read what was held
  };
  const std::string start(kPasteStart), end(kPasteEnd);
  const Row rows[] = {
      {"typed ahead", "yes please", "n"},
      {"a paste whole before", start + "y\ryes\r" + end, "n"},
      {"a paste under way", "y" + start + log_text(2000), log_text(12000) + end + "n"},
      {"a start marker split", "y" + start.substr(0, 3), start.substr(3) + "y\r" + end + "n"},
      {"a paste after", "", start + "y\r" + log_text(6000) + end + "n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReaderChild child;
    ASSERT_EQ(child.next_said(), "o");
    child.type(row.before);
    child.drop_now();
    ASSERT_EQ(child.next_said(), "d");
    child.type(row.after);
    std::string first = child.next_said();
    // A split start marker may leave its rest to be read as one key that is no text.
    if (first == "k") first = child.next_said();
    EXPECT_EQ(first, "cn");
  }
}

// A paste that stalls stays a paste: after it brought nothing for longer than its quiet time, a
// lone "y" or Enter is more of it and answers nothing, as is the rest that comes in a run; only
// a key that pasted text cannot hold (Ctrl+C, Ctrl+D, Esc) coming alone ends it. Its rest is
// still dropped up to its end marker, and the keys after that are typed. Each step sends bytes,
// lets the reader read once and awaits what it says
// ("w": a wait longer than the quiet time went by with no key).
TEST(TerminalKeyReader, AStalledPasteEndsOnlyAtAKeyTextCannotHold) {
  const std::string start(kPasteStart), end(kPasteEnd);
  const struct {
    std::string send;
    const char* said;
  } steps[] = {
      {start + "first line\r", "w"},
      {"y", "w"},
      {"\r", "w"},
      {"es\r!touch pasted\r", "w"},
      {end + "n", "cn"},
      {start + "again\r", "w"},
      {"\x03", "k"},
      // The key cut the paste: its rest, however late, is dropped up to its end marker.
      {"y", "w"},
      {"\r!touch pasted\r", "w"},
      {end + "y", "cy"},
      {start + "again\r", "w"},
      {"\x04", "k"},
      // The rest never comes: after a quiet while a lone key text cannot hold gives it up and
      // counts, and the keys after it are typed.
      {"", "w"},
      {"\x03", "k"},
      {"y", "cy"},
      {start + "again\r", "w"},
      {"\x1b", "k"},
      {"q", "w"},
      {end + "q", "cq"},
  };
  ReaderChild child;
  ASSERT_EQ(child.next_said(), "o");
  child.drop_now_and_time();
  ASSERT_EQ(child.next_said(), "d");
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::PrintToString(step.send));
    child.type(step.send);
    child.step();
    ASSERT_EQ(child.next_said(), step.said);
  }
}

// A stop (SIGTERM with the chat's flag installed) and the terminal's hang-up each end the
// reading as Stop, never as a key or an error.
TEST(TerminalKeyReader, AStopOrAHangUpIsReportedAsStop) {
  for (bool hang_up : {false, true}) {
    SCOPED_TRACE(hang_up ? "hang-up" : "SIGTERM");
    ReaderChild child;
    ASSERT_EQ(child.next_said(), "o");
    child.drop_now();
    ASSERT_EQ(child.next_said(), "d");
    if (hang_up)
      child.hang_up();
    else
      ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.next_said(), "s");
  }
}

#endif

}  // namespace
}  // namespace kavrin::platform

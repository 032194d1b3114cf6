#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/fs.h"
#include "platform/module_loader.h"
#include "platform/process_probe.h"
#include "support/test_util.h"

using namespace kavrin::platform;
using namespace std::chrono_literals;

namespace {

ProcessSpec bash(const std::string& line) {
  return ProcessSpec{{"/bin/bash", "-c", line}};
}

bool pid_alive(int pid) {
  // A zombie still answers kill(0); look at the state in /proc instead.
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  if (!f) return false;
  std::string s;
  std::getline(f, s);
  auto rp = s.rfind(')');
  return rp != std::string::npos && rp + 2 < s.size();
}

bool pid_exists_any_state(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  return static_cast<bool>(f);
}

}  // namespace

TEST(Process, OutputArrivesWhileChildRuns) {
  std::atomic<bool> got_first{false};
  std::atomic<bool> seen_before_exit{false};
  std::string out;
  std::mutex mu;
  RunOptions o;
  o.on_stdout = [&](std::string_view c) {
    std::lock_guard lk(mu);
    out.append(c);
    got_first = true;
  };
  std::jthread watcher([&] {
    for (int i = 0; i < 200 && !got_first; ++i) std::this_thread::sleep_for(10ms);
    seen_before_exit = got_first.load();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = run_process(bash("echo first; sleep 1; printf last"), std::move(o));
  ASSERT_TRUE(r.ok());
  watcher.join();
  EXPECT_TRUE(seen_before_exit);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(out, "first\nlast");  // the partial last line is delivered
  EXPECT_EQ(r->status.code, 0);
}

TEST(Process, ExitCodesStreamsAndMissingProgram) {
  auto r = run_capture(bash("echo o; echo e >&2; exit 3"), 10s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->outcome.status.code, 3);
  EXPECT_EQ(r->out, "o\n");
  EXPECT_EQ(r->err, "e\n");
  auto missing = run_capture(ProcessSpec{{"kavrin-no-such-program-xyz"}}, 5s);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  auto killed = run_capture(bash("kill -9 $$"), 5s);
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(killed->outcome.status.code_or_signal(), 128 + 9);
}

TEST(Process, StdinIsDevNullUnlessFed) {
  auto r = run_capture(ProcessSpec{{"cat"}}, 5s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->outcome.end, RunOutcome::End::Exited);
  EXPECT_EQ(r->out, "");
}

TEST(Process, EnvironmentAndWorkingDirectory) {
  kavrin::test::TempDir dir;
  ProcessSpec s = bash("pwd; echo \"$KV_A-${KV_B-unset}\"");
  s.cwd = dir.path();
  s.env = {{"KV_A", "set"}, {"KV_B", std::nullopt}};
  kavrin::test::EnvGuard g("KV_B", "inherited");
  auto r = run_capture(s, 5s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, dir.path().string() + "\nset-unset\n");
}

TEST(Process, TimeoutKillsChildAndGrandchildWithoutZombies) {
  std::string out;
  RunOptions o;
  o.timeout = 1000ms;
  o.on_stdout = [&](std::string_view c) { out.append(c); };
  auto start = std::chrono::steady_clock::now();
  auto r = run_process(bash("sleep 300 & echo $!; sleep 300; wait"), std::move(o));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->end, RunOutcome::End::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  int grandchild = std::stoi(out);
  // The reaper needs a moment to collect the orphan.
  for (int i = 0; i < 100 && pid_exists_any_state(grandchild); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(pid_alive(grandchild));
  EXPECT_FALSE(pid_exists_any_state(grandchild)) << "left as a zombie";
}

// A child that keeps reading runs past the stall limit to its own end; one that only waits is
// stopped once the limit passes without a read or a write.
TEST(Process, StallLimitStopsOnlyAChildThatDoesNothing) {
  RunOptions busy;
  busy.stall_limit = 300ms;
  busy.timeout = 60s;
  auto r = run_process(bash("dd if=/dev/zero of=/dev/null bs=1 count=1000000 status=none"),
                       std::move(busy));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->end, RunOutcome::End::Exited);
  EXPECT_TRUE(r->status.success());

  RunOptions idle;
  idle.stall_limit = 300ms;
  idle.timeout = 60s;
  auto start = std::chrono::steady_clock::now();
  r = run_process(bash("sleep 300"), std::move(idle));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->end, RunOutcome::End::Stalled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(Process, CancelFlagKillsPromptly) {
  std::atomic<bool> cancel{false};
  RunOptions o;
  o.cancelled = [&] { return cancel.load(); };
  // The cancel comes once the child runs, as a user's Ctrl+C does.
  o.on_stdout = [&](std::string_view) { cancel = true; };
  auto start = std::chrono::steady_clock::now();
  auto r = run_process(bash("echo started; sleep 300"), std::move(o));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->end, RunOutcome::End::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// A child that ends by itself in the moment between the run's last look at it and the stop that
// the cancel check then sees is a finished run, with its own exit status: the kill that follows
// finds it ended. One that the kill ends is cancelled.
TEST(Process, AChildThatEndsByItselfJustBeforeTheStopIsAFinishedRun) {
  for (int code : {0, 3}) {
    SCOPED_TRACE(code);
    kavrin::test::TempDir dir;
    const auto pid_file = dir / "pid";
    RunOptions o;
    // The stop is seen only once the child has ended (it is then a zombie not yet reaped).
    o.cancelled = [&] {
      std::string pid = kavrin::test::read_file(pid_file);
      if (pid.empty() || pid.back() != '\n') return false;
      kavrin::test::wait_until([&] { return !pid_alive(std::stoi(pid)); }, "the child to end");
      return true;
    };
    auto r = run_process(
        bash("echo $$ > '" + pid_file.string() + "'; sleep 0.3; exit " + std::to_string(code)),
        std::move(o));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->end, RunOutcome::End::Exited);
    EXPECT_TRUE(r->status.exited());
    EXPECT_EQ(r->status.code, code);
  }
  std::atomic<bool> cancel{false};
  RunOptions o;
  o.cancelled = [&] { return cancel.load(); };
  o.on_stdout = [&](std::string_view) { cancel = true; };
  auto r = run_process(bash("echo started; sleep 300"), std::move(o));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->end, RunOutcome::End::Cancelled);
  EXPECT_TRUE(ended_by_group_kill(r->status));
}

// A caller stopped before the run starts nothing.
TEST(Process, ARaisedCancelFlagStartsNothing) {
  kavrin::test::TempDir dir;
  RunOptions o;
  o.cancelled = [] { return true; };
  auto r = run_process(bash("touch '" + (dir / "ran").string() + "'"), std::move(o));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->end, RunOutcome::End::Cancelled);
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

TEST(Process, DrainLimitBoundsWaitForHeldPipes) {
  RunOptions o;
  o.drain_limit = 500ms;
  std::string out;
  o.on_stdout = [&](std::string_view c) { out.append(c); };
  auto start = std::chrono::steady_clock::now();
  auto r = run_process(bash("(sleep 30 &); echo done"), std::move(o));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(out, "done\n");
  EXPECT_TRUE(r->output_cut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Process, LargeStdinAndOutputDoNotDeadlock) {
  std::string input(4 << 20, 'x');
  for (size_t i = 0; i < input.size(); i += 100) input[i] = '\n';
  auto r = run_capture(ProcessSpec{{"cat"}}, 60s, input);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->outcome.end, RunOutcome::End::Exited);
  EXPECT_EQ(r->out.size(), input.size());
  EXPECT_TRUE(r->out == input);
}

TEST(Process, OutOfDescriptorsIsAnErrorAndLeavesEveryDescriptorAlone) {
  ASSERT_TRUE(run_capture(bash("true"), 5s).ok());  // the spawner and reaper are running
  kavrin::test::TempDir dir;
  auto file = dir.write("mine.txt", "mine");
  int mine = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(mine, 0);
  int free_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(free_fd);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // Room for one pipe at most, whatever number of pipes a spawn takes.
  for (rlim_t room : {0, 1, 2, 3, 4, 5}) {
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(mine) + 1 + room;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto r = run_capture(bash("echo hi"), 5s);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_FALSE(r.ok()) << room;
    EXPECT_NE(r.error().message().find("Too many open files"), std::string::npos)
        << r.error().message();
    // Nothing of ours was closed, nothing of the spawn's is left open.
    char buf[8] = {};
    EXPECT_EQ(::pread(mine, buf, sizeof buf, 0), 4) << room;
    int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(next, free_fd) << room;
    ::close(next);
  }
  ::close(mine);
  EXPECT_TRUE(run_capture(bash("true"), 5s).ok());
}

TEST(Process, ChildThatExitsWithoutReadingStdinIsFine) {
  std::string input(4 << 20, 'y');
  auto r = run_capture(bash("exit 0"), 10s, input);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->outcome.status.code, 0);
}

TEST(Process, InteractiveChildOverPipes) {
  std::string out;
  std::mutex mu;
  ProcessSpec s{{"cat"}};
  s.stdin_pipe = true;
  auto c = ChildProcess::spawn(
      s,
      [&](std::string_view d) {
        std::lock_guard lk(mu);
        out.append(d);
      },
      nullptr);
  ASSERT_TRUE(c.ok());
  (*c)->write_stdin("hello\n");
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lk(mu);
      if (out == "hello\n") break;
    }
    std::this_thread::sleep_for(10ms);
  }
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(out, "hello\n");
  }
  (*c)->close_stdin();
  auto st = (*c)->wait_for(5000ms);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->code, 0);
}

// The message pipes are the child's descriptors 3 (it reads) and 4 (it writes), and no one
// else's: the child sees no other descriptor of Kavrin's, and closing Kavrin's ends ends its
// input.
TEST(Process, MessagePipesAreTheChildsThreeAndFour) {
  ProcessSpec s = bash("exec cat <&3 >&4");
  s.message_pipes = true;
  // A descriptor a library opened without close-on-exec stays Kavrin's (numbered well above
  // the pipes', so that nothing the child is given lands on it).
  int stray = ::fcntl(0, F_DUPFD, 64);
  ASSERT_GE(stray, 64);
  auto c = ChildProcess::spawn(s, nullptr, nullptr);
  ::close(stray);
  ASSERT_TRUE(c.ok()) << c.error().message();
  auto pipe = (*c)->take_message_pipe();
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ((*c)->take_message_pipe(), nullptr);
  ASSERT_TRUE(pipe->write_all(std::string("one\0two", 7), 5000ms).ok());
  std::string got;
  for (auto until = std::chrono::steady_clock::now() + 10s;
       got.size() < 7 && std::chrono::steady_clock::now() < until;) {
    auto r = pipe->read_some(1000ms);
    if (r.end == MessagePipe::Read::End::Data) got += r.data;
    if (r.end == MessagePipe::Read::End::Closed || r.end == MessagePipe::Read::End::Failed) break;
  }
  EXPECT_EQ(got, std::string("one\0two", 7));
  // Both are pipes (the child's own, not inherited from elsewhere).
  std::string fd_dir = "/proc/" + std::to_string((*c)->pid()) + "/fd/";
  for (const char* fd : {"3", "4"})
    EXPECT_EQ(std::filesystem::read_symlink(fd_dir + fd).string().rfind("pipe:[", 0), 0u) << fd;
  std::set<std::string> held;
  for (const auto& fd : std::filesystem::directory_iterator(fd_dir))
    held.insert(fd.path().filename().string());
  EXPECT_EQ(held, (std::set<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(pipe->read_some(50ms).end, MessagePipe::Read::End::TimedOut);
  pipe.reset();  // the child's input ends: it ends too
  auto st = (*c)->wait_for(5000ms);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->exited());

  auto plain = ChildProcess::spawn(bash("exit 0"), nullptr, nullptr);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ((*plain)->take_message_pipe(), nullptr);
}

// A driver process with children, ended by SIGTERM, SIGHUP, (no REPL flag installed) SIGINT or
// SIGKILL (through the watchdog), leaves none of them behind and still dies of that signal.
TEST(Process, SigtermOfOwnerKillsItsChildGroups) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(sig);
    kavrin::test::TempDir dir;
    auto pidfile = dir / "pids";
    // The test binary itself serves as the driver: re-run it in driver mode.
    ProcessSpec s{{"/proc/self/exe"}};
    s.argv[0] = std::filesystem::read_symlink("/proc/self/exe").string();
    s.argv.push_back("--gtest_filter=ProcessDriver.SpawnAndWait");
    s.env = {{"KAVRIN_DRIVER_PIDFILE", pidfile.string()}};
    auto driver = ChildProcess::spawn(s, nullptr, nullptr);
    ASSERT_TRUE(driver.ok());
    std::string pids;
    for (int i = 0; i < 500; ++i) {
      pids = kavrin::test::read_file(pidfile);
      if (!pids.empty() && pids.back() == '\n') break;
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(pids.empty());
    int grandchild = std::stoi(pids);
    ASSERT_TRUE(pid_alive(grandchild));
    ::kill((*driver)->pid(), sig);
    auto st = (*driver)->wait_for(5000ms);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->signal, sig);
    for (int i = 0; i < 100 && pid_alive(grandchild); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(pid_alive(grandchild));
  }
}

// A Ctrl+C that was dealt with is lowered; the interrupt a termination raised is not, so every
// later wait of the chat still sees the stop.
TEST(Process, AnInterruptIsLoweredUnlessATerminationRaisedIt) {
  std::atomic<bool> terminate{false};
  std::atomic<bool> interrupt{true};
  set_termination_flag(&terminate);
  std::atomic<bool>* before = set_interrupt_flag(&interrupt);
  lower_interrupt(interrupt);
  EXPECT_FALSE(interrupt.load());
  interrupt.store(true);
  EXPECT_TRUE(take_interrupt_request());
  EXPECT_FALSE(interrupt.load());

  terminate.store(true);
  interrupt.store(true);
  lower_interrupt(interrupt);
  EXPECT_TRUE(interrupt.load());
  EXPECT_TRUE(take_interrupt_request());
  EXPECT_TRUE(interrupt.load());
  EXPECT_EQ(set_interrupt_flag(before), &interrupt);
  set_termination_flag(nullptr);
}

TEST(ProcessDriver, SpawnAndWait) {
  const char* pf = std::getenv("KAVRIN_DRIVER_PIDFILE");
  if (!pf) GTEST_SKIP() << "only runs as the driver of another test";
  std::string out;
  RunOptions o;
  o.on_stdout = [&](std::string_view c) { std::ofstream(pf, std::ios::app) << c; };
  auto r = run_process(bash("sleep 300 & echo $!; wait"), std::move(o));
}

TEST(AtomicWrite, ReplacesWholeAndKeepsSymlink) {
  kavrin::test::TempDir dir;
  auto target = dir.write("real.toml", "old");
  std::filesystem::create_symlink(target, dir / "link.toml");
  ASSERT_TRUE(write_file_atomic(dir / "link.toml", "new", {.mode = 0600}).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.toml"));
  EXPECT_EQ(kavrin::test::read_file(target), "new");
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++n;
  EXPECT_EQ(n, 2u) << "no temporary file left";
  // A file the program owns: the link itself is replaced, its target left alone.
  ASSERT_TRUE(write_file_atomic(dir / "link.toml", "own", {.follow_link = false}).ok());
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link.toml"));
  EXPECT_EQ(dir.read("link.toml"), "own");
  EXPECT_EQ(kavrin::test::read_file(target), "new");
  ASSERT_TRUE(write_file_atomic(dir / "sub/deeper/file", "x", {.create_parents_mode = 0700}).ok());
  EXPECT_EQ(dir.read("sub/deeper/file"), "x");
  // A name at the system's limit still leaves room for the temporary sibling's.
  const std::string longest(255, 'n');
  ASSERT_TRUE(write_file_atomic(dir / longest, "long").ok());
  EXPECT_EQ(dir.read(longest), "long");
}

// No child inherits the variables Kavrin reads secrets from, unless asked to or given them.
TEST(Process, SecretVariablesAreNotInherited) {
  kavrin::test::EnvGuard a("KAVRIN_LLM_API_KEY", "sk-one");
  kavrin::test::EnvGuard b("OPENAI_API_KEY", "sk-two");
  kavrin::test::EnvGuard c("KAVRIN_API_TOKEN", "tok");
  kavrin::test::EnvGuard d("KAVRIN_PLAIN", "kept");
  auto env_of = [](ProcessSpec spec) {
    spec.argv = {"/usr/bin/env"};
    auto r = run_capture(spec, 5000ms);
    return r.ok() ? r->out : std::string("failed");
  };
  std::string plain = env_of({});
  EXPECT_NE(plain.find("KAVRIN_PLAIN=kept"), std::string::npos);
  for (const char* name : {"KAVRIN_LLM_API_KEY=", "OPENAI_API_KEY=", "KAVRIN_API_TOKEN="})
    EXPECT_EQ(plain.find(name), std::string::npos) << name;
  ProcessSpec mine;
  mine.inherit_secrets = true;
  EXPECT_NE(env_of(mine).find("OPENAI_API_KEY=sk-two"), std::string::npos);
  ProcessSpec given;
  given.env = {{"OPENAI_API_KEY", "sk-own"}};
  EXPECT_NE(env_of(given).find("OPENAI_API_KEY=sk-own"), std::string::npos);
}

// A writer killed mid-write leaves its temporary sibling; the next write of that name removes
// those older than an hour and leaves young ones and other files alone.
TEST(AtomicWrite, RemovesStaleTemporarySiblings) {
  kavrin::test::TempDir dir;
  auto stale = dir.write(".config.toml.4242.0123456789abcdef.tmp", "secret");
  auto young = dir.write(".config.toml.4243.0123456789abcdef.tmp", "in flight");
  auto other = dir.write(".config.toml.notes.tmp", "mine");
  auto foreign = dir.write(".other.toml.4242.0123456789abcdef.tmp", "other file's");
  struct timespec two_hours_ago[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  for (const auto& p : {stale, other, foreign})
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), two_hours_ago, 0), 0);
  ASSERT_TRUE(write_file_atomic(dir / "config.toml", "x").ok());
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(young));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(std::filesystem::exists(foreign));
}

TEST(ModuleLoader, MissingModuleIsNamed) {
  kavrin::test::EnvGuard g("KAVRIN_MODULE_DIR", "/nonexistent-dir");
  auto m = load_module("nosuchmodule", 1);
  ASSERT_FALSE(m.ok());
  EXPECT_NE(m.error().message().find("module `nosuchmodule`"), std::string::npos);
  EXPECT_NE(m.error().message().find("libkavrin-nosuchmodule.so"), std::string::npos);
  EXPECT_NE(m.error().message().find("reinstall kavrin"), std::string::npos);
}

TEST(ModuleLoader, AModuleOfAnotherBuildIsRefusedBeforeItIsUsed) {
  kavrin::test::TempDir dir;
  kavrin::test::EnvGuard g("KAVRIN_MODULE_DIR", dir.path().string());
  for (const char* name : {"net", "cdp", "desktop", "highlight"}) {
    std::filesystem::copy_file(kavrin::test::bin_dir() / "libkavrin_foreign_module.so",
                               dir / ("libkavrin-" + std::string(name) + ".so"));
    auto m = load_module(name, 2);
    ASSERT_FALSE(m.ok()) << name;
    EXPECT_EQ(m.error().message(), "module `" + std::string(name) + "` (" +
                                       (dir / ("libkavrin-" + std::string(name) + ".so")).string() +
                                       ") is from another build (interface version 999, this "
                                       "kavrin needs 2); reinstall kavrin");
    EXPECT_FALSE(module_loaded(name));
  }
}

// The program a process runs, by its id: what tells a window's kind by the process that shows
// it. A process that is gone, or no process, names none.
TEST(ProcessProbe, TheProgramOfAProcessByItsId) {
  auto c = ChildProcess::spawn(ProcessSpec{{"sleep", "30"}}, nullptr, nullptr);
  ASSERT_TRUE(c.ok()) << c.error().message();
  int pid = (*c)->pid();
  EXPECT_EQ(process_program(pid), "sleep");
  EXPECT_TRUE(process_exists(pid));
  (*c)->kill_group();
  ASSERT_TRUE((*c)->wait_for(10s).has_value());
  EXPECT_EQ(process_program(pid), "");
  EXPECT_EQ(process_program(0), "");
  EXPECT_EQ(process_program(-1), "");
}

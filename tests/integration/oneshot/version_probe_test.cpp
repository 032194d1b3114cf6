// The system prompt's tool-version probes through the binary: a `rustc` earlier on PATH stands
// for rustup, which a rust-toolchain file could point at a program of the repository.
#include <gmock/gmock.h>

#include <algorithm>

#include "oneshot_fixture.h"
#include "platform/env.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

size_t lines_in(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) return 0;
  std::string text = read_file(file);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// With a rust-toolchain file in the work dir or above it rustc is never started and the prompt
// names no rustc version; without one it runs once per run, not again for a sub-agent's prompt.
TEST_F(OneshotTest, RustcProbeSkipsPinnedToolchainsAndRunsOncePerRun) {
  const auto bin = home_.root() / "fakebin";
  const auto marker = home_.root() / "rustc-ran";
  std::filesystem::create_directories(bin);
  home_.root().write("fakebin/rustc",
                     "#!/bin/sh\necho run >> '" + marker.string() + "'\necho 'rustc 9.9.9'\n");
  std::filesystem::permissions(bin / "rustc", std::filesystem::perms::owner_all);
  home_.root().write("work/Cargo.toml", "[package]\nname = \"x\"\n");
  const EnvList path = {{"PATH", bin.string() + ":" + platform::env_var("PATH").value_or("")}};

  struct Case {
    const char* toolchain_file;  // relative to the home root; none: no file
    bool probed;
  };
  const Case cases[] = {{"work/rust-toolchain.toml", false},
                        {"rust-toolchain", false},  // the work dir's parent
                        {nullptr, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toolchain_file ? c.toolchain_file : "no toolchain file");
    std::filesystem::remove(marker);
    std::filesystem::remove(home_.root() / "work/rust-toolchain.toml");
    std::filesystem::remove(home_.root() / "rust-toolchain");
    if (c.toolchain_file) home_.root().write(c.toolchain_file, "[toolchain]\npath = \"tc\"\n");
    size_t first = server_.request_count();
    reply_call("t1", "Task", {{"prompt", "look around"}, {"description", "scout"}});
    reply_text("sub done");
    reply_text("done");
    auto r = run({"run", "-y", "check"}, path);
    ASSERT_EQ(r.status, 0) << r.err;
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), first + 3);
    for (size_t i : {first, first + 1}) {  // the run's prompt and the sub-agent's
      if (c.probed)
        EXPECT_THAT(requests[i].body, HasSubstr("- Versions: rustc 9.9.9\\n"));
      else
        EXPECT_THAT(requests[i].body, Not(HasSubstr("rustc 9")));
      EXPECT_THAT(requests[i].body, HasSubstr("- Project type: Rust"));
    }
    EXPECT_EQ(lines_in(marker), c.probed ? 1u : 0u);
  }
}

}  // namespace
}  // namespace kavrin::test

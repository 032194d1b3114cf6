// The chat's first answer after the start-up version check, many chats at once: every chat
// ends by itself with status 0, never by a signal.
#include <gmock/gmock.h>

#include <future>

#include "chat_fixture.h"
#include "platform/process.h"

namespace kavrin::test {
namespace {

// The version check fails before the first model request shares the HTTP client with it: on a
// name that cannot be resolved (a label longer than 63 bytes fails in the resolver without a
// packet sent, as a name does with no network) or on a closed local port. An answer read in
// pieces larger than 4 KiB is what once overran the buffer the failed check left behind.
TEST_F(ChatTest, FirstAnswerAfterAFailedVersionCheckEndsCleanly) {
  const std::string answer(100, 'a');
  server_.set_default(FakeReply::sse(sse::chat_text_reply({answer, std::string(20000, 'b')})));
  struct Case {
    const char* name;
    std::string downloads;
  };
  const Case cases[] = {{"unresolvable name", "https://" + std::string(64, 'n') + ".test/"},
                        {"dead local port", "https://127.0.0.1:9/"}};
  constexpr int kRuns = 24;  // at once, each in a git work dir of its own
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<KavrinHome>> homes;
    std::vector<std::future<KavrinResult>> runs;
    for (int i = 0; i < kRuns; ++i) {
      homes.push_back(std::make_unique<KavrinHome>());
      platform::ProcessSpec git;
      git.argv = {"git", "init", "-q", "."};
      git.cwd = homes.back()->work_dir();
      ASSERT_TRUE(platform::run_capture(git, std::chrono::seconds(10)).ok());
      EnvList env = {{"KAVRIN_LLM_API_KEY", "sk-test"},
                     {"KAVRIN_LLM_API_BASE", server_.base_url()},
                     {"KAVRIN_DOWNLOADS_BASE", c.downloads}};
      runs.push_back(std::async(std::launch::async, [&home = *homes.back(), env] {
        return home.run({"chat"}, env, std::string("go\n"));
      }));
    }
    for (int i = 0; i < kRuns; ++i) {
      KavrinResult r = runs[i].get();
      EXPECT_EQ(r.status, 0) << "chat " << i << " (128 + n: killed by signal n): " << r.err;
      EXPECT_THAT(r.out, ::testing::HasSubstr(answer)) << "chat " << i;
    }
  }
}

}  // namespace
}  // namespace kavrin::test

// A writer process for the crash tests: saves generated conversations into one session
// directory, in a loop (to be killed at any moment) or once under a file-size limit.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "conversation_gen.h"
#include "session/session_paths.h"
#include "session/session_store.h"
#include "session/turn_flusher.h"

using namespace kavrin;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: session_writer loop|once|limit|append DIR TAG GEN [BYTES]\n");
    return 2;
  }
  std::string mode = argv[1];
  std::filesystem::path dir = argv[2];
  std::string tag = argv[3];
  int gen = std::atoi(argv[4]);
  if (argc > 5) {
    // Writes past the limit fail with EFBIG instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlim_t limit = std::strtoull(argv[5], nullptr, 10);
    struct rlimit rl {
      limit, limit
    };
    setrlimit(RLIMIT_FSIZE, &rl);
  }
  session::SessionStore store(dir, {std::chrono::milliseconds(30000)});
  auto manifest = session::new_session_manifest(dir.filename().string(), dir);
  if (mode == "append") {
    // One more turn appended by the flusher to the session saved as generation `gen`.
    auto ctx = test::generated_conversation(tag, gen);
    session::TurnFlusher flusher(dir, dir.filename().string(), manifest, ctx.messages.size(),
                                 ctx.epoch);
    ctx.messages.push_back(llm::Message::user(std::string(5000, 'x')));
    flusher.flush_turn_checkpoint(ctx);
    return 0;
  }
  // A loop goes on from the session as it finds it, as a chat resuming it does: a save after
  // another writer's then finds the log changed, writes nothing, and the loop ends (a chat
  // would save to a new session instead).
  if (mode == "loop") {
    auto loaded = store.load();
    if (!loaded.ok()) {
      std::fprintf(stderr, "load failed: %s\n", loaded.error().full_text().c_str());
      return 3;
    }
  }
  for (int g = gen;; ++g) {
    auto r = store.save(test::generated_conversation(tag, g), manifest);
    if (!r.ok()) {
      std::fprintf(stderr, "save failed: %s\n", r.error().full_text().c_str());
      return 3;
    }
    if (mode != "loop" || *r == session::SaveStatus::ChangedElsewhere) return 0;
  }
}

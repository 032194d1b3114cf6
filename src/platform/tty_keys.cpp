#include "platform/tty_keys.h"

#include "platform/key_reader.h"
#include "platform/std_output.h"

namespace kavrin::platform {

namespace {

// How often `still_wanted` is asked while no key comes.
constexpr int kStillWantedPollMs = 200;

}  // namespace

base::Result<KeysRead> read_terminal_keys(std::string_view prompt,
                                          const std::function<bool(const Key&)>& done,
                                          StdStream shown_on,
                                          const std::function<bool()>& still_wanted) {
  auto reader = KV_TRY(TerminalKeyReader::open(shown_on));
  // Keys typed before the question is shown (type-ahead meant for something else) never
  // answer it, and a paste already under way is dropped to its end.
  reader.drop_pastes();
  reader.drop_typed_ahead();
  write_std_stream(shown_on, prompt);
  while (true) {
    if (still_wanted && !still_wanted()) return KeysRead::Withdrawn;
    auto key = KV_TRY(reader.next_within(still_wanted ? kStillWantedPollMs : -1));
    if (key && key->code == KeyCode::Stop) return KeysRead::Stopped;
    if (key && done(*key)) return KeysRead::Done;
  }
}

}  // namespace kavrin::platform

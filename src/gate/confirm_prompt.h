// The blocking yes/no question on the terminal, for the console loop and the REPL.
#pragma once

#include <functional>
#include <string_view>

#include "platform/terminal.h"

namespace kavrin::gate {

// Shows "QUESTION [y/N] " (without terminal or bidirectional controls) on standard error (the
// chat: standard output) and waits for one key: y or Y is yes; n, N, Enter, Ctrl+C and Ctrl+D
// are no; other keys are ignored. No terminal, any terminal error, or a stop is no.
bool confirm_yes_no(std::string_view question);
bool confirm_yes_no_on(std::string_view question, platform::StdStream shown_on);

// confirm_yes_no_on for a question that may be withdrawn: `waiting` is asked about every
// 200 ms, and once it says no the question line is ended and no key answers it. Stopped: a stop
// came (SIGTERM, SIGHUP, the terminal's hang-up) before an answer; the line is ended.
enum class TerminalReply { Yes, No, Withdrawn, Stopped };
TerminalReply confirm_while_waiting(std::string_view question, platform::StdStream shown_on,
                                    const std::function<bool()>& waiting);

// Whether confirm_yes_no can reach a person: standard error is a terminal.
bool terminal_can_answer();

}  // namespace kavrin::gate

#include "gate/output_relay.h"

#include <system_error>
#include <thread>

namespace kavrin::gate {

void forward_tool_output(std::string name, std::string call_id, base::Receiver<std::string> output,
                         events::AgentEventSink sink) {
  // The sink merges pieces that wait and bounds them, so a reader that lags costs no memory.
  while (auto chunk = output.recv()) sink.send_tool_output(name, call_id, *chunk);
}

base::Sender<std::string> start_tool_output_relay(std::string name, std::string call_id,
                                                  events::AgentEventSink sink) {
  auto [tx, rx] = base::make_channel<std::string>();
  try {
    std::thread(forward_tool_output, std::move(name), std::move(call_id), std::move(rx),
                std::move(sink))
        .detach();
  } catch (const std::system_error&) {
    // No thread to be had: the receiving end is gone with the failed start, so the tool's
    // output is dropped while the call itself goes on.
  }
  return std::move(tx);
}

}  // namespace kavrin::gate

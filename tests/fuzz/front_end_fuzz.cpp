// What a driver or a session file feeds back: stream-json control answers, command lines, and
// message lists with the tool-block repair and the compaction cut.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/control_response.h"
#include "cli/command_def.h"
#include "cli/parser.h"
#include "context/compaction.h"
#include "llm/message.h"

using namespace kavrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t sel = data[0];
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (sel % 4) {
    case 0:
      (void)app::parse_control_response(in, "confirm-1");
      break;
    case 1: {
      static const cli::CommandSpec spec = cli::build_cli_command();
      std::vector<std::string> args{"kavrin"};
      size_t start = 0;
      while (start <= in.size()) {
        size_t nul = in.find('\0', start);
        if (nul == std::string_view::npos) nul = in.size();
        args.emplace_back(in.substr(start, nul - start));
        start = nul + 1;
      }
      (void)cli::parse_command_line(spec, args);
      break;
    }
    case 2:
    case 3: {
      // A list of messages, one JSON object per line, then repaired.
      std::vector<llm::Message> msgs;
      size_t start = 0;
      while (start < in.size()) {
        size_t nl = in.find('\n', start);
        if (nl == std::string_view::npos) nl = in.size();
        auto m = llm::deserialize_message(in.substr(start, nl - start));
        if (m.ok()) msgs.push_back(std::move(*m));
        start = nl + 1;
      }
      context::repair_tool_call_blocks(msgs);
      for (const auto& m : msgs) {
        std::string out;
        llm::append_message_json(m, out, false);
        (void)llm::message_to_value(m);
      }
      (void)context::find_compaction_cut(msgs, sel);
      break;
    }
  }
  return 0;
}

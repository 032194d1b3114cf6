// What the network and the model send, and the files a project or user writes: SSE streams of
// both wire APIs, the MCP event stream, Markdown (whole and streamed), the JSON settings, rules
// and hooks files, config.toml, think blocks and call arguments written as text.
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/text_tool_calls.h"
#include "base/json.h"
#include "config/config_toml.h"
#include "config/workspace_settings.h"
#include "gate/allow_rules.h"
#include "gate/hooks_file.h"
#include "llm/stream_reader.h"
#include "mcp/sse_reader.h"
#include "render/markdown_document.h"
#include "render/markdown_stream.h"
#include "render/output_sink.h"

using namespace kavrin;

namespace {
// Keeps what was written, within bounds, so the writes are not optimised away.
struct BoundedSink : render::OutputSink {
  std::string s;
  base::Result<void> write(std::string_view t) override {
    s.append(t);
    if (s.size() > (1 << 20)) s.clear();
    return base::ok();
  }
  base::Result<void> flush() override { return base::ok(); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t sel = data[0];
  uint8_t step = data[1] | 1;
  std::string_view in(reinterpret_cast<const char*>(data + 2), size - 2);
  switch (sel % 8) {
    case 0:
    case 1: {
      auto [tx, rx] = base::make_channel<llm::LlmStreamEvent>();
      llm::StreamReader r(sel % 2 ? llm::WireApi::Responses : llm::WireApi::ChatCompletions, tx);
      for (size_t i = 0; i < in.size(); i += step) r.feed(in.substr(i, step));
      r.finish();
      break;
    }
    case 2: {
      render::RenderOptions o;
      o.styled = sel & 8;
      o.columns = 40;
      (void)render::render_markdown_to_string(in, o);
      break;
    }
    case 3: {
      BoundedSink sink;
      render::StreamingOptions o;
      o.styled = sel & 8;
      auto t = std::chrono::steady_clock::time_point();
      o.clock = [&t] {
        t += std::chrono::milliseconds(7);
        return t;
      };
      render::StreamingMarkdownRenderer r(sink, o);
      for (size_t i = 0; i < in.size(); i += step) (void)r.push(in.substr(i, step));
      (void)r.finish();
      break;
    }
    case 4: {
      (void)base::parse_json(in);
      (void)config::parse_workspace_settings(in);
      (void)gate::parse_allow_rules(in);
      (void)gate::parse_hooks_file(in);
      break;
    }
    case 5: {
      (void)config::deserialize_config_toml(in);
      break;
    }
    case 6: {
      mcp::SseReader r([](mcp::SseEvent&&) {});
      for (size_t i = 0; i < in.size(); i += step) r.feed(in.substr(i, step));
      r.finish();
      break;
    }
    case 7: {
      (void)agent::strip_thinking_blocks(in);
      (void)agent::unescape_text_call_argument(in);
      break;
    }
  }
  return 0;
}

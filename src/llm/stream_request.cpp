#include "llm/stream_request.h"

namespace kavrin::llm {

base::Result<void> stream_llm_request(LlmRequest request) {
  std::string text = "请求异常：not implemented yet";
  request.events.send(LlmStreamEvent{LlmStreamEvent::Error{text}});
  return base::Error(text);
}

}  // namespace kavrin::llm

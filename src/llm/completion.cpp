#include "llm/completion.h"

namespace kavrin::llm {

base::Result<std::string> complete_text(CompletionRequest request) {
  return base::Error("请求异常：not implemented yet");
}

}  // namespace kavrin::llm

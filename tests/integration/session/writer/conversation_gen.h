// The conversations the crash tests save and check: generation `g` of writer `tag` is fully
// determined by the two, so a loaded session tells which save it came from and whether any
// part of it is from another save. Its archive names the generation it was saved with.
#pragma once

#include <algorithm>
#include <string>

#include "context/conversation_context.h"

namespace kavrin::test {

inline context::ConversationContext generated_conversation(const std::string& tag, int g) {
  auto ctx = context::new_conversation_context("system " + tag);
  int turns = 3 + g % 4;
  for (int i = 0; i < turns; ++i) {
    ctx.messages.push_back(
        llm::Message::user("gen " + tag + " " + std::to_string(g) + " turn " + std::to_string(i)));
    std::string id = "call_" + std::to_string(i);
    ctx.messages.push_back(llm::Message::assistant_with_calls(
        "", {llm::ToolCall{id, "function", {"read_file", "{\"path\":\"a\"}"}}}));
    // Large results go to outputs/; the newest one changes with every generation.
    std::string unit = tag + "-" + std::to_string(i == turns - 1 ? g : i) + ";";
    std::string text;
    while (text.size() < 9000 + static_cast<size_t>(i) * 4000) text += unit;
    ctx.messages.push_back(llm::Message::tool(id, text));
  }
  ctx.messages.push_back(llm::Message::assistant("done " + std::to_string(g)));
  // Each generation is a condensation: a new epoch, and an archive whose newest entry names it.
  ctx.epoch = static_cast<uint32_t>(g);
  for (int k = std::max(0, g - 2); k <= g; ++k)
    ctx.layers.warm.push_back(
        context::CompressedTurn{"archive " + tag + " " + std::to_string(k), {}, {}, {}, {}});
  return ctx;
}

}  // namespace kavrin::test

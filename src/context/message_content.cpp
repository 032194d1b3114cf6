/*
 * Reads and edits the text of one message whose content is either a plain string or a list of
 * parts, and always takes the first text part as the message's text. message_text and
 * contains_text only read. first_text_mut and prepend_text may add a text part at the front of a
 * list, and retain_text_parts removes the non-text parts, collapsing the list to a plain string
 * when one or no text part is left.
 */
#include "context/message_content.h"

#include <variant>

namespace kavrin::context {

std::string_view message_text(const llm::Content& content) {
  if (const std::string* t = content.text_ptr()) return *t;
  // Content that is not a plain string is taken to be a part list here.
  for (const auto& part : *content.parts_ptr()) {
    if (const std::string* t = part.text_ptr()) return *t;
  }
  return {};
}

std::string& first_text_mut(llm::Content& content) {
  if (auto* t = std::get_if<std::string>(&content.value)) return *t;
  auto& parts = std::get<std::vector<llm::ContentPart>>(content.value);
  for (auto& part : parts) {
    if (auto* t = std::get_if<llm::ContentPart::Text>(&part.value)) return t->text;
  }
  // A list with no text part gets an empty one at the front, so a reference can always be
  // returned; for example a list holding one image becomes an empty text followed by that image.
  parts.insert(parts.begin(), llm::ContentPart::text(""));
  return std::get<llm::ContentPart::Text>(parts.front().value).text;
}

void prepend_text(llm::Content& content, std::string_view text) {
  if (auto* t = std::get_if<std::string>(&content.value)) {
    t->insert(0, text);
    return;
  }
  auto& parts = std::get<std::vector<llm::ContentPart>>(content.value);
  if (!parts.empty()) {
    if (auto* t = std::get_if<llm::ContentPart::Text>(&parts.front().value)) {
      t->text.insert(0, text);
      return;
    }
  }
  parts.insert(parts.begin(), llm::ContentPart::text(std::string(text)));
}

void retain_text_parts(llm::Content& content) {
  auto* parts = std::get_if<std::vector<llm::ContentPart>>(&content.value);
  if (!parts) return;
  std::vector<llm::ContentPart> kept;
  for (auto& part : *parts) {
    if (part.is_text()) kept.push_back(std::move(part));
  }
  if (kept.empty()) {
    // With no text part kept, a fixed placeholder string stands in for the dropped images.
    content.value = std::string("[图片]");
  } else if (kept.size() == 1) {
    // A single text part becomes a plain string, so message_text reads it the same way either way.
    content.value = std::move(std::get<llm::ContentPart::Text>(kept.front().value).text);
  } else {
    *parts = std::move(kept);
  }
}

bool contains_text(const llm::Content& content, std::string_view needle) {
  return message_text(content).find(needle) != std::string_view::npos;
}

}  // namespace kavrin::context

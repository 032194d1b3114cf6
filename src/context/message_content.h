// Small operations on the content of one message, shared by compaction, recall, persistence
// and the chat, so that every reader takes "the text of a message" the same way: the plain
// text itself, or the first text part of a part list, or the empty text.
#pragma once

#include <string>
#include <string_view>

#include "llm/message.h"

namespace kavrin::context {

// The text of the content (possibly empty). Later text parts are never read.
std::string_view message_text(const llm::Content& content);

// Mutable access to that text. A part list without a text part gains an empty one at
// position 0 first.
std::string& first_text_mut(llm::Content& content);

// Puts `text` directly in front of the existing text. A part list that is empty or begins with
// an image gets a new text part at position 0.
void prepend_text(llm::Content& content, std::string_view text);

// Drops image parts for storage: nothing left gives the plain text "[图片]", one text part
// becomes a plain text, two or more stay a part list.
void retain_text_parts(llm::Content& content);

// Byte-exact, case-sensitive search in the text; an empty needle is always found.
bool contains_text(const llm::Content& content, std::string_view needle);

}  // namespace kavrin::context

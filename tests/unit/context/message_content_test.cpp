/*
 * Tests the helpers over llm::Content, which holds either a plain string or a list of text and
 * image parts. message_text and contains_text look only at the first text part. first_text_mut and
 * prepend_text insert a text part at the front when the first part is not text. retain_text_parts
 * drops images: it collapses to a plain string when one text part is left, or to a placeholder
 * when none is. The file also checks the defaults of a new conversation context and that its epoch
 * saturates.
 */
#include "context/message_content.h"

#include <gtest/gtest.h>

#include "context/conversation_context.h"

namespace kavrin::context {
namespace {

using llm::Content;
using llm::ContentPart;

Content parts(std::vector<ContentPart> p) {
  return Content(std::move(p));
}
ContentPart img() {
  // The image payload is never inspected; only the part's kind matters here.
  return ContentPart::image("data:image/png;base64,AAAA");
}
ContentPart txt(const char* t) {
  return ContentPart::text(t);
}

TEST(MessageContent, TextOfPlainAndPartLists) {
  EXPECT_EQ(message_text(Content("abc")), "abc");
  EXPECT_EQ(message_text(parts({img()})), "");
  // Only the first text part is returned; later text parts are not joined in.
  EXPECT_EQ(message_text(parts({img(), txt("a"), txt("b")})), "a");
  EXPECT_TRUE(contains_text(parts({img(), txt("a")}), "a"));
  // The needle sits in the second text part, so it is not found.
  EXPECT_FALSE(contains_text(parts({txt("a"), txt("needle")}), "needle"));
  EXPECT_TRUE(contains_text(Content(""), ""));
}

TEST(MessageContent, FirstTextMutInsertsOnce) {
  Content c = parts({img()});
  // The first part is an image, so an empty text part is inserted in front of it and then appended
  // to.
  first_text_mut(c) += "x";
  EXPECT_EQ(c, parts({txt("x"), img()}));
  // The second call reuses the text part now at the front instead of inserting another.
  first_text_mut(c) += "y";
  EXPECT_EQ(c, parts({txt("xy"), img()}));
}

TEST(MessageContent, PrependText) {
  struct Case {
    Content in;
    Content out;
  };
  // When the first part is text, "X" joins that text. Otherwise a new text part is inserted at the
  // front. An empty list gets a single part.
  std::vector<Case> cases = {
      {Content("abc"), Content("Xabc")},
      {parts({txt("a"), img()}), parts({txt("Xa"), img()})},
      {parts({img(), txt("a")}), parts({txt("X"), img(), txt("a")})},
      {parts({}), parts({txt("X")})},
  };
  for (auto& c : cases) {
    prepend_text(c.in, "X");
    EXPECT_EQ(c.in, c.out);
  }
}

TEST(MessageContent, RetainTextParts) {
  struct Case {
    Content in;
    Content out;
  };
  // With no text left, the placeholder string is used, including for an empty list. One text part
  // becomes plain content, while two or more stay a part list.
  std::vector<Case> cases = {
      {parts({img()}), Content("[图片]")},
      {parts({}), Content("[图片]")},
      {parts({txt("a"), img()}), Content("a")},
      {parts({txt("a")}), Content("a")},
      {parts({txt("a"), img(), txt("b")}), parts({txt("a"), txt("b")})},
      {Content("plain"), Content("plain")},
  };
  for (auto& c : cases) {
    retain_text_parts(c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

TEST(ConversationContextTest, NewContextAndSaturatingEpoch) {
  auto ctx = new_conversation_context("sys");
  ASSERT_EQ(ctx.messages.size(), 1u);
  EXPECT_EQ(ctx.messages[0], llm::Message::system("sys"));
  EXPECT_EQ(ctx.epoch, 0u);
  EXPECT_TRUE(ctx.layers_enabled);
  EXPECT_TRUE(ctx.layers.warm.empty() && ctx.layers.cold.empty());
  EXPECT_EQ(ctx.layers.warm_max, 10u);
  EXPECT_EQ(ctx.layers.cold_max, 20u);
  // Two advances from one below the uint32 maximum end at the maximum instead of wrapping to zero.
  ctx.epoch = 4294967294u;
  ctx.advance_epoch();
  ctx.advance_epoch();
  EXPECT_EQ(ctx.epoch, 4294967295u);
}

}  // namespace
}  // namespace kavrin::context

// Parsing a Markdown document with cmark-gfm and its extensions (tables, task lists,
// strikethrough, footnotes, smart punctuation), plus what it lacks and we need: math spans
// ($...$, $$...$$) parsed as nodes of their own that keep their source text (shown as it is,
// never read as emphasis; a "$" that starts a shell variable opens none), front matter delimited by
// "---" or "+++", heading attributes ("{#id .class}") taken off the heading text, and
// block-quote alert markers ("[!NOTE]") taken off the quote.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct cmark_node;

namespace kavrin::render {

struct CmarkNodeDeleter {
  void operator()(cmark_node* node) const;
};
using CmarkDocument = std::unique_ptr<cmark_node, CmarkNodeDeleter>;

struct ParsedMarkdown {
  // The text of a front matter block (its lines without the delimiters), empty when none.
  std::string front_matter;
  CmarkDocument document;
};

ParsedMarkdown parse_markdown(std::string_view text);

// Node type of math spans in parsed documents; their source text is the string content.
int math_node_type();

// The front matter at the very start of `text`: {content, rest}; nothing when there is none.
struct FrontMatterSplit {
  std::string_view content;
  std::string_view rest;
};
std::optional<FrontMatterSplit> split_front_matter(std::string_view text);

}  // namespace kavrin::render

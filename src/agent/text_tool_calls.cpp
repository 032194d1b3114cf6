/*
 * Post-processes a model reply. Thinking blocks are cut out, and when the reply has no structured
 * calls but tools are defined, calls written as text like name("a", "b") become tool calls. Each
 * found call is mapped onto its tool's parameter names, required ones first: the first quoted
 * argument fills the first name, and the second fills the next name. The calls are then removed
 * from the text and line-feed runs collapsed. The outcome is failed, empty, plain text, or tool
 * calls with the remaining text.
 */
#include "agent/text_tool_calls.h"

#include <algorithm>
#include <cstdio>

#include "base/json.h"
#include "base/text_pattern.h"
#include "base/utf8.h"

namespace kavrin::agent {

using base::PatternMatch;
using base::TextPattern;

namespace {

const TextPattern& re_thinking_block() {
  // Dot-all with non-greedy bodies ends each block at its first closing tag, so text between two
  // blocks survives.
  static const TextPattern p(
      R"((?s)<think>.*?</think>|<\|begin_of_thought\|>.*?<\|end_of_thought\|>)");
  return p;
}

// Group 1 is the tool name, group 2 the first quoted argument and group 3 the optional second. For
// example, Bash("ls -la") gives name Bash, argument ls -la and group 3 unset. An escaped quote
// does not end an argument.
const TextPattern& re_text_tool_call() {
  // Possessive quantifiers and the word-start test change nothing about what matches (giving
  // back characters can never let the rest match), but keep long arguments and long words
  // linear instead of piling up backtracking state.
  static const TextPattern p(
      R"re((?<!\w)(\w++)\s*\(\s*"((?:[^"\\]++|\\.)*+)"(?:\s*,\s*"((?:[^"\\]++|\\.)*+)")?\s*\))re");
  return p;
}

// Runs of three or more line feeds become two.
std::string collapse_blank_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\n') {
      out.push_back(text[i++]);
      continue;
    }
    size_t run = 0;
    while (i < text.size() && text[i] == '\n') {
      ++run;
      ++i;
    }
    // For example, four line feeds give two, while runs of one or two are kept as they are.
    out.append(run >= 3 ? 2 : run, '\n');
  }
  return out;
}

void erase_all(std::string& text, std::string_view needle) {
  // An empty needle would match at every position, so nothing is erased.
  if (needle.empty()) return;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    // Searching resumes after each hit, so every non-overlapping occurrence is removed, left to
    // right.
    size_t hit = text.find(needle, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    pos = hit + needle.size();
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

std::string_view group_text(std::string_view subject, const PatternMatch& m, size_t g) {
  // Out-of-range or unset groups read as empty text.
  if (g >= m.groups.size() || !m.groups[g]) return {};
  return subject.substr(m.groups[g]->first, m.groups[g]->second - m.groups[g]->first);
}

}  // namespace

std::map<std::string, std::vector<std::string>> schema_required_and_properties(
    const std::vector<tools::ToolDefinition>& definitions) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& def : definitions) {
    std::vector<std::string> names;
    if (def.parameters.is_object()) {
      auto req = def.parameters.find("required");
      if (req != def.parameters.end() && req->is_array()) {
        for (const auto& r : *req) {
          if (r.is_string()) names.push_back(r.get<std::string>());
        }
      }
      // Required names come first in their listed order, then properties not already named. This
      // order decides which parameter each positional argument fills.
      auto props = def.parameters.find("properties");
      if (props != def.parameters.end() && props->is_object()) {
        for (const auto& [name, _] : props->items()) {
          if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
      }
    }
    // A tool with neither list still gets an entry with no names, which extract_text_tool_calls
    // skips. A later definition with the same name replaces an earlier one.
    out[def.name] = std::move(names);
  }
  return out;
}

std::string unescape_text_call_argument(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A lone trailing backslash is kept as it is.
    if (c != '\\' || i + 1 >= text.size()) {
      out.push_back(c);
      continue;
    }
    char n = text[i + 1];
    switch (n) {
      case '"':
        out.push_back('"');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '\\':
        out.push_back('\\');
        break;
      // Unknown escapes keep both characters; for example, a backslash before d stays a backslash
      // followed by d.
      default:
        out.push_back('\\');
        out.push_back(n);
        break;
    }
    // Skips the escaped character, so in a pair of backslashes the second is not read as a new
    // escape.
    ++i;
  }
  return out;
}

std::string strip_thinking_blocks(std::string_view raw) {
  // A reply may be tens of mebibytes: it is copied once, and only mended when it needs it.
  std::string lossy;
  // Invalid UTF-8 is replaced once so the pattern search gets valid UTF-8. Valid input is searched
  // in place without a copy.
  if (!base::is_valid_utf8(raw)) {
    lossy = base::lossy_utf8(raw);
    raw = lossy;
  }
  std::string out;
  out.reserve(raw.size());
  size_t pos = 0;
  for (const auto& m : re_thinking_block().find_all(raw)) {
    out.append(raw, pos, m.start - pos);
    pos = m.end;
  }
  out.append(raw.substr(pos));
  // Keeps only the range trim returns, located by its offset within out, without building a second
  // string.
  std::string_view kept = base::trim(out);
  size_t front = static_cast<size_t>(kept.data() - out.data());
  out.resize(front + kept.size());
  out.erase(0, front);
  return out;
}

ReplyOutcome extract_text_tool_calls(CollectedReply reply,
                                     const std::vector<tools::ToolDefinition>& definitions) {
  // An error wins over any collected text or calls.
  if (reply.error) return ReplyFailed{std::move(*reply.error)};
  std::string text = strip_thinking_blocks(reply.text);
  // Structured calls are returned as they are; the text is not searched for more.
  if (!reply.tool_calls.empty())
    return ReplyToolCalls{std::move(text), std::move(reply.tool_calls)};
  // With no tools or empty text nothing is parsed, and empty text is ReplyEmpty even when tools
  // exist.
  if (definitions.empty() || text.empty()) {
    if (text.empty()) return ReplyEmpty{};
    return ReplyText{std::move(text)};
  }

  auto params = schema_required_and_properties(definitions);
  std::vector<StreamedToolCall> calls;
  std::string working;  // the text less the calls found, made once there is one
  unsigned counter = 0;
  for (const auto& m : re_text_tool_call().find_all(text)) {
    std::string name(group_text(text, m, 1));
    auto it = params.find(name);
    // Unknown tools, and tools with nowhere to put an argument, stay as text.
    if (it == params.end() || it->second.empty()) continue;
    const auto& names = it->second;

    base::Json args = base::Json::object();
    args[names[0]] = unescape_text_call_argument(group_text(text, m, 2));
    // A second argument is used only when the tool has a second parameter name; otherwise it is
    // dropped.
    bool has_second = m.groups.size() > 3 && m.groups[3].has_value();
    if (has_second && names.size() >= 2) {
      args[names[1]] = unescape_text_call_argument(group_text(text, m, 3));
    }

    char id[32];
    // Ids count accepted calls only, e.g. call_text_0000 then call_text_0001. Skipped matches take
    // no number.
    std::snprintf(id, sizeof id, "call_text_%04u", counter++);
    calls.push_back(StreamedToolCall{id, name, base::dump_json(args)});
    // The copy is made only on the first accepted call, so a reply with no usable call is not
    // copied again.
    if (calls.size() == 1) working = text;
    // Every occurrence of this call's text is erased at once. A repeated identical call still
    // yields its own call on its own match, and its second erase finds nothing.
    erase_all(working, std::string_view(text).substr(m.start, m.end - m.start));
  }
  // With no usable call, the stripped text comes back without collapsing blank lines.
  if (calls.empty()) return ReplyText{std::move(text)};
  // Removing calls can leave long line-feed runs and surrounding space, hence the collapse and
  // trim.
  std::string cleaned(base::trim(collapse_blank_lines(working)));
  return ReplyToolCalls{std::move(cleaned), std::move(calls)};
}

}  // namespace kavrin::agent

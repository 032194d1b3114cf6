/*
 * Parses argument strings against a command tree into a ParseOutcome. Parser reads the tokens
 * once, left to right. Long and short options are looked up on the current command and then among
 * the root's global options. Plain words either descend into a subcommand or fill positionals, and
 * '--' makes all later tokens plain words. Each subcommand entered gets a new Matches owned by its
 * parent's sub, and path_ and chain_ grow together so index k of both refers to the same command.
 * Help, version and usage errors stop the walk and carry their text; otherwise required
 * positionals are checked at the end.
 */
#include "cli/parser.h"

#include "cli/help.h"
#include "cli/value_parse.h"

namespace kavrin::cli {

// Returns null for an argument that was never given, since entries are created only when an
// argument is taken.
const ArgValues* Matches::get(const std::string& id) const {
  auto it = args.find(id);
  return it == args.end() ? nullptr : &it->second;
}

bool Matches::flag(const std::string& id) const {
  const ArgValues* v = get(id);
  return v && v->count > 0;
}

// Repeated values keep their order and the last one wins here; --x a --x b gives b.
std::optional<std::string> Matches::value(const std::string& id) const {
  const ArgValues* v = get(id);
  if (!v || v->values.empty()) return std::nullopt;
  return v->values.back();
}

std::string format_usage_error(const std::vector<const CommandSpec*>& path,
                               const std::string& message) {
  return "error: " + message + "\n\n" + render_usage_line(path) +
         "\n\nFor more information, try '--help'.\n";
}

namespace {

// True for "-5" and "-.5", false for "-", "-." and "-x", so negative numbers can pass as values
// and positionals.
bool looks_like_negative_number(const std::string& tok) {
  return tok.size() >= 2 && tok[0] == '-' &&
         ((tok[1] >= '0' && tok[1] <= '9') ||
          (tok[1] == '.' && tok.size() >= 3 && tok[2] >= '0' && tok[2] <= '9'));
}

class Parser {
 public:
  // The root's matches live in out_ and are always chain_'s first entry, where global options are
  // stored.
  Parser(const CommandSpec& root, const std::vector<std::string>& args) : args_(args) {
    path_.push_back(&root);
    out_.matches.spec = &root;
    chain_.push_back(&out_.matches);
  }

  // Stops at the first help, version or error; required positionals are only checked when every
  // token was read.
  ParseOutcome run() {
    while (i_ < args_.size() && !stopped_) step();
    if (!stopped_) check_required();
    return std::move(out_);
  }

 private:
  const CommandSpec& current() const { return *path_.back(); }

  void stop(ParseOutcome::Kind kind, std::string text) {
    out_.kind = kind;
    out_.text = std::move(text);
    stopped_ = true;
  }
  void usage_error(const std::string& message) {
    stop(ParseOutcome::Kind::UsageError, format_usage_error(path_, message));
  }

  // The argument spec and the matches it lands in.
  std::pair<const ArgSpec*, Matches*> lookup_long(const std::string& name) {
    // The current command is searched first, so its own option shadows a global one of the same
    // name; global values land in the root's matches.
    if (const ArgSpec* a = current().find_long(name)) return {a, chain_.back()};
    if (const ArgSpec* a = path_.front()->find_long(name); a && a->global)
      return {a, chain_.front()};
    return {nullptr, nullptr};
  }
  std::pair<const ArgSpec*, Matches*> lookup_short(char c) {
    if (const ArgSpec* a = current().find_short(c)) return {a, chain_.back()};
    if (const ArgSpec* a = path_.front()->find_short(c); a && a->global) return {a, chain_.front()};
    return {nullptr, nullptr};
  }

  void step() {
    const std::string& tok = args_[i_++];
    // Only the first "--" is consumed; any later one is an ordinary word.
    if (!trailing_ && tok == "--") {
      trailing_ = true;
      return;
    }
    if (!trailing_ && tok.size() > 2 && tok.compare(0, 2, "--") == 0) {
      long_option(tok);
    } else if (!trailing_ && tok.size() > 1 && tok[0] == '-' && !looks_like_negative_number(tok)) {
      short_options(tok);
    } else {
      word(tok);
    }
  }

  void long_option(const std::string& tok) {
    std::string name = tok.substr(2);
    std::optional<std::string> inline_value;
    // The value is split at the first '=', so "--name=" gives an empty value and "--k=a=b" gives
    // "a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name.resize(eq);
    }
    // --help and --version are recognised only without an inline value; with one they go through
    // the normal lookup.
    if (name == "help" && !inline_value)
      return stop(ParseOutcome::Kind::Help, render_help(path_, true));
    if (name == "version" && path_.size() == 1 && !inline_value)
      return stop(ParseOutcome::Kind::Version, version_text());
    auto [spec, target] = lookup_long(name);
    if (!spec) return usage_error("unexpected argument '--" + name + "' found");
    take(*spec, *target, inline_value);
  }

  void short_options(const std::string& tok) {
    // Clustered flags are taken in turn; the first value-taking option uses the rest of the token
    // as its value, so -vn5 sets v and gives n the value 5, and -n=5 also gives 5.
    for (size_t j = 1; j < tok.size() && !stopped_; ++j) {
      char c = tok[j];
      // An h anywhere in a cluster stops with short help, even after earlier letters were already
      // taken.
      if (c == 'h') return stop(ParseOutcome::Kind::Help, render_help(path_, false));
      if (c == 'V' && path_.size() == 1) return stop(ParseOutcome::Kind::Version, version_text());
      auto [spec, target] = lookup_short(c);
      if (!spec) return usage_error(std::string("unexpected argument '-") + c + "' found");
      if (!spec->takes_value()) {
        take(*spec, *target, std::nullopt);
        continue;
      }
      std::optional<std::string> inline_value;
      if (j + 1 < tok.size()) {
        std::string rest = tok.substr(j + 1);
        if (rest[0] == '=') rest.erase(0, 1);
        inline_value = rest;
      }
      take(*spec, *target, inline_value);
      return;
    }
  }

  std::string version_text() const {
    return path_.front()->name + " " + path_.front()->version + "\n";
  }

  // The slot is created and counted before the value is read, so an error further on still leaves
  // a counted entry.
  void take(const ArgSpec& spec, Matches& target, std::optional<std::string> inline_value) {
    ArgValues& slot = target.args[spec.id];
    if (slot.count > 0 && !spec.repeatable)
      return usage_error("the argument '" + arg_signature_for_repeat(spec) +
                         "' cannot be used multiple times");
    slot.count++;
    if (!spec.takes_value()) {
      if (inline_value)
        usage_error("unexpected value '" + *inline_value + "' for '" + spec.display() +
                    "' found; no more were expected");
      return;
    }
    std::optional<std::string> value = std::move(inline_value);
    if (!value && i_ < args_.size()) {
      const std::string& next = args_[i_];
      // An option needing a value takes the next token unless it starts with a dash and is not a
      // negative number; an optional value never takes a dash-led token, so --n -3 gives -3 only
      // when the value is required.
      bool option_like = next.size() > 1 && next[0] == '-';
      if (spec.optional_value) {
        if (!option_like) value = args_[i_++];
      } else if (!option_like || looks_like_negative_number(next)) {
        value = args_[i_++];
      }
    }
    if (!value) {
      // Leaves count raised with no value, so flag() is true while value() is empty.
      if (spec.optional_value) return;  // given alone
      return usage_error("a value is required for " + arg_for_message(spec) +
                         " but none was supplied");
    }
    store(spec, slot, *value);
  }

  static std::string arg_signature_for_repeat(const ArgSpec& spec) {
    std::string s = spec.display();
    if (spec.takes_value() && spec.kind == ArgKind::Option)
      s += spec.optional_value ? " [<" + spec.value_name + ">]" : " <" + spec.value_name + ">";
    return s;
  }

  // Unsigned and Float values are validated with parse_unsigned and parse_float, whose reason goes
  // into the error; enum values must equal one of the names; text and path values pass unchecked.
  void store(const ArgSpec& spec, ArgValues& slot, const std::string& value) {
    std::string why;
    switch (spec.type) {
      case ValueType::Unsigned:
        if (!parse_unsigned(value, &why))
          return usage_error("invalid value '" + value + "' for " + arg_for_message(spec) + ": " +
                             why);
        break;
      case ValueType::Float:
        if (!parse_float(value, &why))
          return usage_error("invalid value '" + value + "' for " + arg_for_message(spec) + ": " +
                             why);
        break;
      case ValueType::Enum: {
        bool found = false;
        std::string names;
        for (const auto& v : spec.values) {
          if (v.name == value) found = true;
          names += (names.empty() ? "" : ", ") + v.name;
        }
        if (!found)
          return usage_error("invalid value '" + value + "' for " + arg_for_message(spec) +
                             "\n  [possible values: " + names + "]");
        break;
      }
      case ValueType::Text:
      case ValueType::Path:
        break;
    }
    if (!spec.split_commas) {
      slot.values.push_back(value);
      return;
    }
    // Splits at every comma and keeps empty pieces, so "a,,b" stores a, empty and b, and an empty
    // value stores one empty string.
    size_t start = 0;
    while (true) {
      size_t comma = value.find(',', start);
      slot.values.push_back(
          value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }

  void word(const std::string& tok) {
    const CommandSpec& cmd = current();
    // Before "--", a command with subcommands accepts only help or a subcommand name as a word,
    // never a positional.
    if (!cmd.subcommands.empty() && !trailing_) {
      if (tok == "help") return help_subcommand();
      const CommandSpec* sub = cmd.find_subcommand(tok);
      if (!sub) return usage_error("unrecognized subcommand '" + tok + "'");
      path_.push_back(sub);
      auto next = std::make_unique<Matches>();
      next->spec = sub;
      Matches* raw = next.get();
      // The parent's Matches owns the child through sub; chain_ keeps a raw pointer to it for
      // later lookups.
      chain_.back()->sub = std::move(next);
      chain_.push_back(raw);
      // Positionals are counted per command, so the count restarts for the new subcommand.
      positional_index_ = 0;
      return;
    }
    auto positionals = cmd.positionals();
    // Extra words are an error unless the last positional takes many words, which then absorbs
    // every remaining word.
    if (positionals.empty() ||
        (positional_index_ >= positionals.size() && !positionals.back()->many_words))
      return usage_error("unexpected argument '" + tok + "' found");
    const ArgSpec* spec = positional_index_ < positionals.size() ? positionals[positional_index_]
                                                                 : positionals.back();
    if (!spec->many_words) positional_index_++;
    ArgValues& slot = chain_.back()->args[spec->id];
    slot.count++;
    store(*spec, slot, tok);
  }

  // "help [COMMAND]...": the long help of the named command.
  void help_subcommand() {
    // Every remaining token is read as a subcommand name, so "help sessions delete" shows the long
    // help of delete and plain "help" shows the current command's.
    std::vector<const CommandSpec*> target = path_;
    while (i_ < args_.size()) {
      const std::string& name = args_[i_++];
      const CommandSpec* sub = target.back()->find_subcommand(name);
      if (!sub) return usage_error("unrecognized subcommand '" + name + "'");
      target.push_back(sub);
    }
    stop(ParseOutcome::Kind::Help, render_help(target, true));
  }

  void check_required() {
    for (size_t k = 0; k < path_.size(); ++k) {
      std::string missing;
      for (const ArgSpec* p : path_[k]->positionals()) {
        if (!p->required) continue;
        const ArgValues* v = chain_[k]->get(p->id);
        if (!v || v->values.empty()) missing += "\n  <" + p->value_name + ">";
      }
      if (!missing.empty()) {
        // The path is cut to the first command missing a required positional, so the usage line
        // names that command.
        path_.resize(k + 1);
        return usage_error("the following required arguments were not provided:" + missing);
      }
    }
  }

  // Refers to the caller's vector, which must outlive the Parser; parse_command_line keeps both
  // within one call.
  const std::vector<std::string>& args_;
  size_t i_ = 0;
  bool trailing_ = false;
  bool stopped_ = false;
  size_t positional_index_ = 0;
  std::vector<const CommandSpec*> path_;
  // Runs parallel to path_: chain_[k] holds the matches of path_[k].
  std::vector<Matches*> chain_;
  ParseOutcome out_;
};

}  // namespace

ParseOutcome parse_command_line(const CommandSpec& root, const std::vector<std::string>& args) {
  return Parser(root, args).run();
}

}  // namespace kavrin::cli

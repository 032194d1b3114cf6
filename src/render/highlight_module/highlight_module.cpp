// The `highlight` module: KF5 SyntaxHighlighting behind the small interface of
// render/highlight_api.h. Built as libkavrin-highlight.so and loaded on the first code block.
#include <KSyntaxHighlighting/AbstractHighlighter>
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/State>
#include <KSyntaxHighlighting/Theme>
#include <QColor>
#include <QLoggingCategory>
#include <QString>
#include <algorithm>
#include <mutex>

#include "platform/module_entry.h"
#include "render/highlight_api.h"

namespace kavrin::render {
namespace {

namespace ksh = KSyntaxHighlighting;

// One formatted run reported by the library; offset and length count UTF-16 units of the QString
// line, not bytes of the UTF-8 text.
struct Piece {
  int offset;
  int length;
  ksh::Format format;
};

class PieceCollector : public ksh::AbstractHighlighter {
 public:
  using ksh::AbstractHighlighter::highlightLine;
  std::vector<Piece> pieces;

 protected:
  void applyFormat(int offset, int length, const ksh::Format& format) override {
    // Zero-length runs are dropped, so each stored piece covers at least one UTF-16 unit.
    if (length > 0) pieces.push_back({offset, length, format});
  }
};

// Alpha is dropped here.
Rgb to_rgb(QRgb c) {
  return {static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)),
          static_cast<uint8_t>(qBlue(c))};
}

// A colour that is not opaque is blended over the theme background.
Rgb blend(const QColor& c, Rgb bg) {
  int a = c.alpha();
  // A fully opaque colour is used as it is; otherwise each channel is weighted by alpha, e.g.
  // a=128, fg=255 over back=0 gives (255*128)/255 = 128, truncated by integer division.
  if (a >= 255)
    return {static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
            static_cast<uint8_t>(c.blue())};
  auto mix = [a](int fg, int back) {
    return static_cast<uint8_t>((fg * a + back * (255 - a)) / 255);
  };
  return {mix(c.red(), bg.r), mix(c.green(), bg.g), mix(c.blue(), bg.b)};
}

void append_sgr(std::string& out, Rgb c) {
  char buf[32];
  // The longest result, all channels 255, is 19 characters, so the 32-byte buffer always holds it.
  int n = std::snprintf(buf, sizeof buf, "\x1b[38;2;%u;%u;%um", c.r, c.g, c.b);
  out.append(buf, static_cast<size_t>(n));
}

// Byte offset in UTF-8 of each UTF-16 index of the same text (one entry past the end too).
void utf16_to_utf8_offsets(std::string_view s, std::vector<size_t>& map) {
  map.clear();
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte decides the length. For "aé😀" the map is 0, 1, 3, 3, 7: the four-byte
    // character takes two entries, and 7 is the end entry.
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // A sequence cut short at the end of the text is clamped, so i never passes s.size().
    if (i + len > s.size()) len = s.size() - i;
    map.push_back(i);
    // Both halves of a pair map to the character's first byte, so a run boundary between them
    // never splits the UTF-8 bytes.
    if (len == 4) map.push_back(i);  // surrogate pair: two UTF-16 units
    i += len;
  }
  map.push_back(s.size());
}

class EngineImpl;

class LineHighlighterImpl : public CodeLineHighlighter {
 public:
  // Built while the engine holds the shared mutex.
  LineHighlighterImpl(std::mutex& mu, const ksh::Definition& def, const ksh::Theme& theme)
      : mu_(mu) {
    collector_.setDefinition(def);
    collector_.setTheme(theme);
    theme_ = theme;
    QRgb bg = theme.editorColor(ksh::Theme::BackgroundColor);
    background_ = to_rgb(bg);
    normal_ = to_rgb(theme.textColor(ksh::Theme::Normal));
  }

  bool highlight_line(std::string_view line, std::string& out, std::string& error) override {
    std::string_view body = line;
    // The line feed is kept out of the library's input and out of any colour span; it is appended
    // unstyled after the lock is released.
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    {
      // Every highlighter of one engine shares this mutex, so only one line is highlighted at a
      // time across all of them.
      std::lock_guard lk(mu_);
      QString q = QString::fromUtf8(body.data(), static_cast<int>(body.size()));
      collector_.pieces.clear();
      // state_ carries context from one line to the next, so lines must be fed in order, one
      // highlighter per block.
      state_ = collector_.highlightLine(q, state_);
      utf16_to_utf8_offsets(body, map_);
      // If QString's UTF-16 length differs from the count the map derives from the bytes, offsets
      // cannot be translated back and the line fails.
      if (static_cast<size_t>(q.size()) + 1 != map_.size()) {
        error = "highlighter gave offsets that do not fit the line";
        return false;
      }
      size_t units = map_.size() - 1;
      size_t cursor = 0;  // in UTF-16 units
      std::optional<Rgb> current;
      // Writes the units [from, to) as their UTF-8 bytes. An escape is emitted only when the
      // colour changes, so neighbouring runs of one colour share it.
      auto put = [&](size_t from, size_t to, Rgb colour) {
        if (to <= from) return;
        if (!current || !(*current == colour)) {
          append_sgr(out, colour);
          current = colour;
        }
        out.append(body.substr(map_[from], map_[to] - map_[from]));
      };
      for (const Piece& p : collector_.pieces) {
        // Pieces are clamped to the line and cut where they overlap text already written. With the
        // cursor at 5 and a piece at offset 3 of length 4, only units 5 to 7 are written.
        size_t from = std::min<size_t>(static_cast<size_t>(p.offset), units);
        size_t to = std::min<size_t>(from + static_cast<size_t>(p.length), units);
        if (from < cursor) from = cursor;
        // Any gap before the piece gets the normal colour.
        put(cursor, from, normal_);
        // A format with no colour of its own falls back to the theme's normal text colour.
        Rgb colour = p.format.hasTextColor(theme_) ? blend(p.format.textColor(theme_), background_)
                                                   : normal_;
        put(from, to, colour);
        // max keeps the cursor from moving back when a piece ends before it.
        cursor = std::max(cursor, to);
      }
      // Text after the last piece is written in the normal colour.
      put(cursor, units, normal_);
    }
    out.append(line.substr(body.size()));
    return true;
  }

 private:
  std::mutex& mu_;
  PieceCollector collector_;
  ksh::Theme theme_;
  ksh::State state_;
  Rgb background_;
  Rgb normal_;
  std::vector<size_t> map_;
};

std::vector<std::string> extensions_of(const ksh::Definition& def) {
  std::vector<std::string> out;
  for (const QString& pattern : def.extensions()) {
    // Only "*.ext" patterns with no further wildcards count: "*.cpp" gives "cpp", while "*.c*" and
    // "Makefile" give nothing.
    if (pattern.startsWith(QLatin1String("*."))) {
      QString ext = pattern.mid(2);
      if (!ext.isEmpty() && !ext.contains(QLatin1Char('*')) && !ext.contains(QLatin1Char('?')))
        out.push_back(ext.toStdString());
    }
  }
  return out;
}

class EngineImpl : public HighlightEngine {
 public:
  EngineImpl() {
    // Our themes are a Qt resource of this module (themes.qrc), so the module is one file.
    repo_.addCustomSearchPath(QStringLiteral(":/kavrin-highlight"));
    for (const ksh::Definition& d : repo_.definitions()) {
      // defs_ and grammars_ are filled together, so one index names the same grammar in both;
      // line_highlighter relies on that.
      if (!d.isValid() || d.isHidden()) continue;
      defs_.push_back(d);
      grammars_.push_back({d.name().toStdString(), extensions_of(d), d.priority()});
    }
    std::vector<ksh::Theme> themes;
    for (const ksh::Theme& t : repo_.themes())
      if (t.isValid()) themes.push_back(t);
    // Sorted by name; stable keeps themes with equal names in repository order. themes_ and
    // theme_infos_ share indices.
    std::stable_sort(themes.begin(), themes.end(), [](const ksh::Theme& a, const ksh::Theme& b) {
      return a.name().toStdString() < b.name().toStdString();
    });
    for (const ksh::Theme& t : themes) {
      ThemeInfo info{t.name().toStdString(), std::nullopt};
      QRgb bg = t.editorColor(ksh::Theme::BackgroundColor);
      // A fully transparent background is reported as none.
      if (qAlpha(bg) != 0) info.background = to_rgb(bg);
      theme_infos_.push_back(std::move(info));
    }
    themes_ = std::move(themes);
  }

  const std::vector<GrammarInfo>& grammars() const override { return grammars_; }
  const std::vector<ThemeInfo>& themes() const override { return theme_infos_; }

  std::unique_ptr<CodeLineHighlighter> line_highlighter(size_t grammar, size_t theme) override {
    // An index past either list gives no highlighter rather than failing.
    if (grammar >= defs_.size() || theme >= themes_.size()) return nullptr;
    std::lock_guard lk(mu_);
    return std::make_unique<LineHighlighterImpl>(mu_, defs_[grammar], themes_[theme]);
  }

 private:
  std::mutex mu_;  // the library's lazy loading is not thread-safe
  ksh::Repository repo_;
  std::vector<ksh::Definition> defs_;
  std::vector<GrammarInfo> grammars_;
  std::vector<ksh::Theme> themes_;
  std::vector<ThemeInfo> theme_infos_;
};

class ModuleImpl final : public HighlightModule {
 public:
  std::unique_ptr<HighlightEngine> open(std::string& error) override {
    // The library reports grammar quirks through Qt logging, which would land on the terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("kf.syntaxhighlighting*=false"));
    try {
      return std::make_unique<EngineImpl>();
    } catch (const std::exception& e) {
      error = e.what();
      return nullptr;
    }
  }
};

}  // namespace
}  // namespace kavrin::render

KAVRIN_MODULE_INTERFACE(highlight, kavrin::render::kHighlightInterfaceVersion)

extern "C" __attribute__((visibility("default"))) void* kavrin_module_highlight() {
  // A function-local static, so the process has one module, initialised on first call in a
  // thread-safe way.
  static kavrin::render::ModuleImpl module;
  return static_cast<kavrin::render::HighlightModule*>(&module);
}

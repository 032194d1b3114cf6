/*
 * Turns screen captures into BMP files and OCR readings. A capture taken at the session's screen
 * size is either written as a 32-bit bottom-up BMP and, on request, read back from that file and
 * recognised, or converted in memory and recognised directly. Both paths go through rgb_from_rows,
 * which turns blue-green-red rows into top-down RGB, and through recognize_cleaned, which strips
 * control characters from the engine's text. When a window in front covers only part of the
 * screen, only that part is recognised, and its word boxes are shifted back into screen
 * coordinates.
 */
#include "desktop/screen.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include "base/path_text.h"
#include "base/terminal_text.h"
#include "base/time_util.h"
#include "base/utf8.h"
#include "desktop/windows.h"
#include "platform/fs.h"

namespace kavrin::desktop {

namespace {

// Little-endian, as every BMP header field is: 0x1234 appends 0x34, then 0x12.
void put_u16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads four little-endian bytes, shifting in the highest first, so the bytes 36 00 00 00 give 54;
// the caller must have checked that at + 3 lies inside the view.
uint32_t get_u32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

uint16_t get_u16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               (static_cast<unsigned char>(b[at + 1]) << 8));
}

// Bytes per BMP row, padded to a multiple of four. Width 3 at 24 bits gives (72 + 31) / 32 = 3
// words, which is 12 bytes, of which 9 hold pixels; at 32 bits no padding is added.
uint32_t row_size(uint32_t width, uint32_t bits) {
  return ((width * bits + 31) / 32) * 4;
}

// Only trailing whitespace is dropped; leading whitespace of the text stays.
std::string trim_end_white(std::string s) {
  std::string_view t = base::trim_end(s);
  s.resize(t.size());
  return s;
}

// Top-down RGB from rows of blue, green, red (and a fourth byte when `bpp` is 4), `stride` bytes
// apart, the last row first when `bottom_up`.
RgbImage rgb_from_rows(const char* rows, uint32_t w, uint32_t h, uint32_t stride, uint32_t bpp,
                       bool bottom_up) {
  RgbImage img;
  img.width = w;
  img.height = h;
  img.pixels.resize(static_cast<size_t>(w) * h * 3);
  for (uint32_t row = 0; row < h; ++row) {
    // With bottom_up, output row 0 reads the last source row: for h = 3, rows 0, 1, 2 read source
    // rows 2, 1, 0.
    uint32_t src_row = bottom_up ? h - 1 - row : row;
    const char* src = rows + static_cast<size_t>(src_row) * stride;
    char* dst = img.pixels.data() + static_cast<size_t>(row) * w * 3;
    for (uint32_t x = 0; x < w; ++x) {
      // Source bytes run blue, green, red, so byte 2 becomes red; at bpp 4 the fourth byte is
      // skipped.
      dst[3 * x] = src[bpp * x + 2];
      dst[3 * x + 1] = src[bpp * x + 1];
      dst[3 * x + 2] = src[bpp * x];
    }
  }
  return img;
}

// Captures at the session's reported size. A zero or negative size fails before any pixels are
// requested, and a failed capture passes on the error text it filled in.
base::Result<Capture> capture_whole_screen(DesktopSession& session) {
  Point size = session.screen_size();
  if (size.x <= 0 || size.y <= 0) return base::Error("screen size unavailable");
  std::string error;
  auto capture =
      session.capture(static_cast<uint32_t>(size.x), static_cast<uint32_t>(size.y), error);
  if (!capture) return base::Error(error);
  return std::move(*capture);
}

// The engine's reading with word texts cleaned of control characters and blank words left out.
base::Result<OcrReading> recognize_cleaned(DesktopAccess& access, const RgbImage& image) {
  auto raw = access.recognize(image);
  if (!raw.ok()) return std::move(raw).error();
  OcrReading reading;
  reading.text = trim_end_white(base::strip_terminal_controls(raw->text));
  // A word is dropped when it is blank before cleaning or empty after it, so a word made only of
  // characters the cleaning removes passes the first test and is caught by the second.
  for (auto& w : raw->words) {
    if (base::is_blank(w.text)) continue;
    w.text = base::strip_terminal_controls_one_line(w.text);
    if (w.text.empty()) continue;
    reading.words.push_back(std::move(w));
  }
  return reading;
}

// A rectangle of the screen.
struct ScreenArea {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

// What the window in front covers of a screen of `width` x `height`; nullopt when no window is
// in front, it is minimised, or it covers the whole screen or none of it.
std::optional<ScreenArea> front_window_area(DesktopSession& session, uint32_t width,
                                            uint32_t height) {
  auto front = front_window(session);
  if (!front || front->minimized) return std::nullopt;
  // The box is clamped to the screen: a window at x = -10 and 500 wide, on a screen 1920 wide,
  // gives left 0, right 490 and width 490.
  int64_t left = std::max<int64_t>(front->x, 0);
  int64_t top = std::max<int64_t>(front->y, 0);
  int64_t right = std::min<int64_t>(int64_t{front->x} + front->width, width);
  int64_t bottom = std::min<int64_t>(int64_t{front->y} + front->height, height);
  // Nothing left after clamping means the window lies wholly off the screen.
  if (right <= left || bottom <= top) return std::nullopt;
  ScreenArea area{static_cast<uint32_t>(left), static_cast<uint32_t>(top),
                  static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top)};
  // A window that fills the screen gives no area, so the caller reads the whole image instead of
  // an identical crop.
  if (area.width == width && area.height == height) return std::nullopt;
  return area;
}

RgbImage cropped(const RgbImage& image, const ScreenArea& area) {
  RgbImage out;
  out.width = area.width;
  out.height = area.height;
  out.pixels.reserve(static_cast<size_t>(area.width) * area.height * 3);
  // Copies area.width pixels from each covered row, starting at pixel area.x of that row; the area
  // must lie inside the image, which the clamping in front_window_area ensures.
  for (uint32_t row = area.y; row < area.y + area.height; ++row)
    out.pixels.append(image.pixels, (static_cast<size_t>(row) * image.width + area.x) * 3,
                      static_cast<size_t>(area.width) * 3);
  return out;
}

}  // namespace

base::Result<std::string> encode_bmp(uint32_t width, uint32_t height, std::string_view pixels) {
  // Rows of 32-bit pixels need no padding, so the image takes width x height x 4 bytes.
  uint32_t image_size = row_size(width, 32) * height;
  if (pixels.size() < image_size) return base::Error("pixel buffer shorter than the image");
  std::string out;
  out.reserve(54 + image_size);
  // A 14-byte file header followed by a 40-byte info header, which puts the pixel data at offset
  // 54 and makes the file size 54 plus the image.
  out += "BM";
  put_u32(out, 54 + image_size);
  put_u32(out, 0);
  put_u32(out, 54);
  put_u32(out, 40);
  put_u32(out, width);
  // A positive height declares bottom-up rows, the order the pixels are expected in.
  put_u32(out, height);
  put_u16(out, 1);
  put_u16(out, 32);
  // Compression 0 marks uncoded pixels; the four zero words after the image size are the
  // resolutions and colour counts, left unset.
  put_u32(out, 0);
  put_u32(out, image_size);
  for (int i = 0; i < 4; ++i) put_u32(out, 0);
  size_t start = out.size();
  // Only the first image_size bytes are taken, so a longer buffer is cut.
  out.append(pixels.substr(0, image_size));
  // The fourth byte is whatever the capture left there (X servers put 255 under glyphs), and
  // viewers that read it as alpha would show holes: the file shows the screen as it looks.
  for (size_t i = start + 3; i < out.size(); i += 4) out[i] = 0;
  return out;
}

base::Result<void> write_bmp_file(const std::filesystem::path& path, uint32_t width,
                                  uint32_t height, std::string_view pixels) {
  auto bytes = encode_bmp(width, height, pixels);
  if (!bytes.ok()) return std::move(bytes).error();
  // Its name is known in advance, so a repository could plant a link there.
  return platform::write_file_atomic(path, *bytes, {.refuse_link = true});
}

base::Result<RgbImage> decode_bmp(std::string_view b) {
  if (b.size() < 54 || b.substr(0, 2) != "BM") return base::Error("not a BMP file");
  // Offset 10 holds where the pixel rows begin and 14 holds the info header size; at least 54
  // bytes were checked above, so every header read here stays in range.
  uint32_t offset = get_u32(b, 10);
  uint32_t header = get_u32(b, 14);
  if (header < 40) return base::Error("unsupported BMP header");
  int32_t width = static_cast<int32_t>(get_u32(b, 18));
  int32_t height = static_cast<int32_t>(get_u32(b, 22));
  uint16_t bits = get_u16(b, 28);
  uint32_t compression = get_u32(b, 30);
  if (bits != 24 && bits != 32) return base::Error("unsupported bit depth " + std::to_string(bits));
  // Compression 3 (bit fields) passes only at 32 bits; any other non-zero value is refused.
  if (compression != 0 && !(compression == 3 && bits == 32))
    return base::Error("compressed BMP files are not supported");
  // A negative height means top-down rows. INT32_MIN is refused because negating it overflows, and
  // the 100000 bounds keep stride times rows well inside 64 bits.
  if (width <= 0 || height == 0 || height == INT32_MIN || width > 100000 || height > 100000 ||
      height < -100000)
    return base::Error("bad image size");
  bool bottom_up = height > 0;
  uint32_t w = static_cast<uint32_t>(width);
  uint32_t h = static_cast<uint32_t>(bottom_up ? height : -height);
  uint32_t stride = row_size(w, bits);
  // Testing the offset first keeps b.size() - offset from wrapping around. The product is taken in
  // 64 bits because 400000-byte rows times 100000 rows exceed 32 bits.
  if (offset > b.size() || static_cast<uint64_t>(stride) * h > b.size() - offset)
    return base::Error("file shorter than its pixel rows");
  return rgb_from_rows(b.data() + offset, w, h, stride, bits / 8, bottom_up);
}

base::Result<OcrReading> ocr_bmp_file(DesktopAccess& access, const std::filesystem::path& path) {
  // The path is refused before any reading when its text is not valid UTF-8.
  if (!base::is_valid_utf8(base::path_text(path)))
    return base::Error("BMP path is not valid UTF-8");
  auto bytes = platform::read_file(path);
  if (!bytes.ok()) return base::Error("Failed to open BMP for OCR: " + bytes.error().full_text());
  auto image = decode_bmp(*bytes);
  if (!image.ok()) return base::Error("Failed to decode BMP: " + image.error().message());
  return recognize_cleaned(access, *image);
}

base::Result<OcrReading> read_screen(DesktopSession& session, DesktopAccess& access) {
  auto capture = capture_whole_screen(session);
  if (!capture.ok()) return std::move(capture).error();
  // The capture is taken as 4 bytes per pixel, with no row padding and with bottom-up rows, the
  // same layout encode_bmp writes.
  uint32_t stride = 4 * capture->width;
  if (capture->pixels.size() < static_cast<size_t>(stride) * capture->height)
    return base::Error("pixel buffer shorter than the image");
  RgbImage screen =
      rgb_from_rows(capture->pixels.data(), capture->width, capture->height, stride, 4, true);
  // The recognizer sets one line between dark and light for the whole picture: a dark desktop
  // beside a window that does not fill the screen pulls that line so low that grey text of the
  // page goes with the light, whole columns of it. The window in front is read on its own.
  auto area = front_window_area(session, screen.width, screen.height);
  if (!area) return recognize_cleaned(access, screen);
  OcrReading reading = KV_TRY(recognize_cleaned(access, cropped(screen, *area)));
  // The crop's word boxes are measured from its own corner; adding the area's origin puts them
  // back in screen coordinates.
  for (auto& w : reading.words) {
    w.x += area->x;
    w.y += area->y;
  }
  return reading;
}

void format_ocr_words(std::string& out, const OcrReading& reading) {
  // An empty word list adds nothing, not even the heading.
  if (reading.words.empty()) return;
  out += "\n\n--- OCR Words (click targets) ---";
  for (const auto& w : reading.words) {
    // The centre is the box's corner plus half its size, the point offered as the click target.
    out += "\n\"" + w.text + "\" bbox=(" + std::to_string(w.x) + "," + std::to_string(w.y) + "," +
           std::to_string(w.width) + "," + std::to_string(w.height) + ") center=(" +
           std::to_string(w.x + w.width / 2) + "," + std::to_string(w.y + w.height / 2) + ")";
  }
}

std::string screenshot_file_name(int64_t unix_seconds) {
  std::string stamp;
  // Keeps the digits of the local date-time text and turns each space into an underscore; every
  // other separator is dropped.
  for (char c : base::local_datetime(unix_seconds)) {
    if (c >= '0' && c <= '9') stamp += c;
    if (c == ' ') stamp += '_';
  }
  return "kavrin_desktop_" + stamp + ".bmp";
}

base::Result<Outcome> screenshot_with_ocr(DesktopSession& session, DesktopAccess& access,
                                          const std::filesystem::path& work_dir, bool ocr) {
  auto start = std::chrono::steady_clock::now();
  auto capture = capture_whole_screen(session);
  if (!capture.ok()) return std::move(capture).error();
  std::filesystem::path path =
      work_dir / base::path_from_text(screenshot_file_name(base::unix_seconds()));
  if (auto w = write_bmp_file(path, capture->width, capture->height, capture->pixels); !w.ok())
    return std::move(w).error();
  // The duration is stamped here, before the optional OCR, so it covers only the capture and the
  // file writing.
  Outcome done = with_duration(success(""), start);
  std::error_code ec;
  uintmax_t file_size = std::filesystem::file_size(path, ec);
  // When the file size cannot be read, 0 bytes is reported and the screenshot does not fail.
  if (ec) file_size = 0;
  std::string suffix;
  if (ocr) {
    // OCR reads the saved file back rather than the capture in memory, and an OCR failure becomes
    // a note in the text, not an error.
    auto reading = ocr_bmp_file(access, path);
    if (!reading.ok()) {
      suffix = "\n(OCR failed: " + reading.error().message() + ")";
    } else if (!reading->text.empty()) {
      suffix = "\n\n--- OCR Text ---\n" + reading->text;
      format_ocr_words(suffix, *reading);
    } else {
      suffix = "\n(OCR: no text found)";
    }
  }
  // Replaces the empty success text; the duration set above is kept.
  done.output = "Screenshot saved: " + base::path_text(path) +
                "\nDimensions: " + std::to_string(capture->width) + "×" +
                std::to_string(capture->height) + "\nSize: " + std::to_string(file_size) +
                " bytes" + suffix;
  return done;
}

}  // namespace kavrin::desktop

// Pictures of the screen and reading them: uncompressed 32-bit BMP files (written and read
// here; the one format we write is all we need to read back), OCR of such a file through the
// access's engine, and the desktop screenshot with its result text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/access.h"
#include "desktop/desktop_api.h"
#include "desktop/outcome.h"

namespace kavrin::desktop {

// The 54-byte headers followed by the first row-size x height bytes of `pixels` (4 bytes per
// pixel, bottom-up rows), the fourth byte of each pixel zeroed. An error when `pixels` is
// shorter.
base::Result<std::string> encode_bmp(uint32_t width, uint32_t height, std::string_view pixels);
// Creates or replaces the file (written whole or not at all).
base::Result<void> write_bmp_file(const std::filesystem::path& path, uint32_t width,
                                  uint32_t height, std::string_view pixels);
// Uncompressed 24- or 32-bit BMP to top-down RGB.
base::Result<RgbImage> decode_bmp(std::string_view bytes);

// Reads the file and recognises it; word texts cleaned of control characters, blank words left
// out. Errors: "Failed to open BMP for OCR: …", "Failed to decode BMP: …", "OCR engine
// unavailable: …", "OCR recognition failed: …".
base::Result<OcrReading> ocr_bmp_file(DesktopAccess& access, const std::filesystem::path& path);
// Captures the whole screen and recognises in memory what the window in front covers of it
// (all of it when no window is in front), with the cleaning of ocr_bmp_file; word boxes are in
// screen coordinates. The readings Kavrin makes for itself leave no file behind.
base::Result<OcrReading> read_screen(DesktopSession& session, DesktopAccess& access);
// Appends the word list ("--- OCR Words (click targets) ---" and one line per word).
void format_ocr_words(std::string& out, const OcrReading& reading);

// "kavrin_desktop_YYYYmmdd_HHMMSS.bmp" in local time.
std::string screenshot_file_name(int64_t unix_seconds);

// Captures the whole screen into the work dir, optionally with OCR; the duration covers the
// capture and the file, not the recognition.
base::Result<Outcome> screenshot_with_ocr(DesktopSession& session, DesktopAccess& access,
                                          const std::filesystem::path& work_dir, bool ocr);

}  // namespace kavrin::desktop

// Every source of the areas sees this first (the areas' precompiled header): a path made from
// narrow text (std::string, std::string_view, a char pointer) does not compile. On Windows such
// a path reads the text in the ANSI code page, so UTF-8 beyond ASCII became another folder's
// name; text and paths meet only in base/path_text.h. String literals stay allowed (ASCII
// names such as ".kavrin"). The deleted specialisations are never called, so they change no
// behaviour; they only turn the conversion into a compile error.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#define KAVRIN_NO_PATH_FROM(T)                                                      \
  template <>                                                                       \
  std::filesystem::path::path<T, std::filesystem::path>(T const&, format) = delete; \
  template <>                                                                       \
  std::filesystem::path& std::filesystem::path::operator/=<T>(T const&) = delete;   \
  template <>                                                                       \
  std::filesystem::path& std::filesystem::path::append<T>(T const&) = delete;       \
  template <>                                                                       \
  std::filesystem::path& std::filesystem::path::concat<T>(T const&) = delete;

KAVRIN_NO_PATH_FROM(std::string)
KAVRIN_NO_PATH_FROM(std::string_view)
KAVRIN_NO_PATH_FROM(const char*)
KAVRIN_NO_PATH_FROM(char*)

#undef KAVRIN_NO_PATH_FROM

/*
 * Compares two names the way Windows compares file names: equal bytes match at once; otherwise
 * both are widened to UTF-16 and compared ordinally, ignoring case.
 */
#include "platform/name_case.h"

#include "platform/win/win_util.h"

namespace kavrin::platform {

bool windows_names_equal(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const std::wstring wa = win::widen(a), wb = win::widen(b);
  return ::CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                                static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace kavrin::platform

// Whether two names are one name to the Windows file system, which compares names ordinally
// without case: each UTF-16 unit upper-cased by the system's table, then compared unit by unit
// (no normalisation, no locale). The Windows build asks the system (CompareStringOrdinal);
// elsewhere the same rule is applied as text with the Unicode simple upper-case mapping, so the
// Windows path rules are tested on every system.
#pragma once

#include <string_view>

namespace kavrin::platform {

bool windows_names_equal(std::string_view a, std::string_view b);

}  // namespace kavrin::platform

// What the program was built for, for texts that must name the desktop it really drives.
#pragma once

namespace kavrin::platform {

#ifdef _WIN32
inline constexpr bool kWindowsBuild = true;
#else
inline constexpr bool kWindowsBuild = false;
#endif

}  // namespace kavrin::platform

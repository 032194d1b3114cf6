// What every module defines, once, beside its entry point: the version of the interface it was
// built against. The loader asks for it before it uses anything else of the module, so a module
// of another build is refused instead of being called through a changed interface.
// Header-only: modules include it but link nothing of platform.
#pragma once

// An entry point the loader looks up: exported from the module (or, on Windows, from the
// executable a module is compiled into).
#ifdef _WIN32
#define KAVRIN_MODULE_EXPORT __declspec(dllexport)
#else
#define KAVRIN_MODULE_EXPORT __attribute__((visibility("default")))
#endif

#define KAVRIN_MODULE_INTERFACE(name, version)                             \
  extern "C" KAVRIN_MODULE_EXPORT int kavrin_module_##name##_interface() { \
    return (version);                                                      \
  }

// What every module defines, once, beside its entry point: the version of the interface it was
// built against. The loader asks for it before it uses anything else of the module, so a module
// of another build is refused instead of being called through a changed interface.
// Header-only: modules include it but link nothing of platform.
#pragma once

#define KAVRIN_MODULE_INTERFACE(name, version)                                               \
  extern "C" __attribute__((visibility("default"))) int kavrin_module_##name##_interface() { \
    return (version);                                                                        \
  }

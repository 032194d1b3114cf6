/* A module from another build of kavrin: every module's entry points, declaring an interface
   version no kavrin has. The entry points are never reached: the loader refuses it first. */
#include <stdlib.h>

#define KAVRIN_FOREIGN_MODULE(name)            \
  int kavrin_module_##name##_interface(void) { \
    return 999;                                \
  }                                            \
  void* kavrin_module_##name(void) {           \
    abort();                                   \
  }

KAVRIN_FOREIGN_MODULE(net)
KAVRIN_FOREIGN_MODULE(cdp)
KAVRIN_FOREIGN_MODULE(desktop)
KAVRIN_FOREIGN_MODULE(highlight)

/* The modules an executable carries inside itself: a table that the build generates for the
   `kavrin` executable only (a program without it, such as a test, loads modules from files).
   Plain C: the generated table is a C file, compiled without the compiler cache, that pulls
   the module files in with the assembler's .incbin. */
#ifndef KAVRIN_PLATFORM_EMBEDDED_MODULES_H
#define KAVRIN_PLATFORM_EMBEDDED_MODULES_H

#ifdef __cplusplus
extern "C" {
#endif

struct KavrinEmbeddedModule {
  const char* name; /* "net", "cdp", ...; NULL ends the table */
  const unsigned char* begin;
  const unsigned char* end;
};

/* Weak: null in a program built without modules inside it. */
extern const struct KavrinEmbeddedModule kavrin_embedded_modules[] __attribute__((weak));

#ifdef __cplusplus
}
#endif

#endif

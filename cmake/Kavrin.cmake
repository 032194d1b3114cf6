# Helpers shared by every area. An area is src/<name>/: all *.cpp there form the static
# library kavrin_<name> in namespace kavrin::<name>.
if(WIN32 AND KAVRIN_WIN_SYSROOT)
  set(ENV{PKG_CONFIG_LIBDIR} ${KAVRIN_WIN_SYSROOT}/lib/pkgconfig)
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
if(WIN32)
  # The Windows build (cmake/mingw-w64.cmake): header-only libraries from the Debian -dev
  # packages, linked into the sysroot by scripts/windows-sysroot.sh; utf8proc stands in for
  # ICU, which has no mingw-w64 build.
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  include_directories(SYSTEM ${KAVRIN_WIN_SYSROOT}/include)
  # gmtime_r and localtime_r from mingw-w64's time.h; the system headers' Unicode API.
  add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L UNICODE _UNICODE)
  pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
  set(KAVRIN_UNICODE_LIBS PkgConfig::UTF8PROC)
else()
  find_package(nlohmann_json REQUIRED)
  pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
  set(KAVRIN_UNICODE_LIBS PkgConfig::ICU)
endif()

set(KAVRIN_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# Test programs are built without optimisation: their code waits on the product and its peers,
# and optimising it took half the time of a whole build.
set(KAVRIN_TEST_OPTIONS ${KAVRIN_WARNINGS} -O0)

# Heavy headers, compiled once for every area (a static library: position-independent code)
# and once for every test program (an executable), not once per target.
set(KAVRIN_PCH_HEADERS <nlohmann/json.hpp> <string> <vector> <map> <optional> <functional>
    <memory> <filesystem> <chrono> <mutex>)
add_library(kavrin_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/pch/empty.cpp)
target_compile_options(kavrin_pch PRIVATE ${KAVRIN_WARNINGS})
# The areas' sources also get the guard that keeps narrow text from becoming a path.
target_precompile_headers(kavrin_pch PRIVATE ${KAVRIN_PCH_HEADERS}
                          ${PROJECT_SOURCE_DIR}/src/base/narrow_path_guard.h)

# On Windows, src/<area>/win/<file>.cpp stands in for src/<area>/<file>.cpp of the same name,
# and the other files of win/ are added; the Linux build never sees win/.
function(kavrin_platform_sources var)
  if(NOT WIN32)
    return()
  endif()
  set(_list ${${var}})
  file(GLOB _win CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win/*.cpp)
  foreach(w ${_win})
    get_filename_component(_n ${w} NAME)
    list(REMOVE_ITEM _list ${CMAKE_CURRENT_SOURCE_DIR}/${_n})
    list(APPEND _list ${w})
  endforeach()
  set(${var} ${_list} PARENT_SCOPE)
endfunction()

function(kavrin_add_area name)
  cmake_parse_arguments(A "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    return()  # an area whose first sources have not landed yet
  endif()
  kavrin_platform_sources(_srcs)
  add_library(kavrin_${name} STATIC ${_srcs})
  target_include_directories(kavrin_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(kavrin_${name} PRIVATE ${KAVRIN_WARNINGS})
  target_precompile_headers(kavrin_${name} REUSE_FROM kavrin_pch)
  foreach(d ${A_DEPS})
    target_link_libraries(kavrin_${name} PUBLIC kavrin_${d})
  endforeach()
  if(A_LIBS)
    target_link_libraries(kavrin_${name} PUBLIC ${A_LIBS})
  endif()
endfunction()

# A loadable module: src/<area>/<dir> sources into lib<output>.so beside the executable.
function(kavrin_add_module target output)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${A_SOURCES})
  set_target_properties(${target} PROPERTIES PREFIX "lib" OUTPUT_NAME ${output})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${KAVRIN_WARNINGS})
  target_link_libraries(${target} PRIVATE ${A_LIBS})
  set_property(GLOBAL APPEND PROPERTY KAVRIN_MODULE_TARGETS ${target})
endfunction()

# A unit-test executable from every *.cpp in the current folder, run through CTest.
function(kavrin_add_test name)
  cmake_parse_arguments(A "" "TIMEOUT;FILTER" "LIBS;DEPENDS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # Under wine, the files the suite's entry in tests/CMakeLists.txt leaves out.
  foreach(f ${KAVRIN_WINE_SKIP_FILES})
    list(REMOVE_ITEM _srcs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  if(NOT _srcs)
    return()
  endif()
  add_executable(test_${name} ${_srcs})
  target_compile_options(test_${name} PRIVATE ${KAVRIN_TEST_OPTIONS})
  target_precompile_headers(test_${name} REUSE_FROM kavrin_test_pch)
  target_link_libraries(test_${name} PRIVATE ${A_LIBS} kavrin_test_main kavrin_test_support GTest::gtest GTest::gmock)
  foreach(d ${A_DEPENDS})
    # Modules the Windows build has not (the net client is compiled into the program there).
    if(TARGET ${d})
      add_dependencies(test_${name} ${d})
    endif()
  endforeach()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # FILTER: only the tests this gtest filter selects (the others get their own properties).
  set(_filter)
  if(NOT A_FILTER)
    set(A_FILTER ${KAVRIN_WINE_FILTER})
  endif()
  if(A_FILTER)
    set(_filter TEST_FILTER ${A_FILTER})
  endif()
  # The unit programs carry the label "unit" (scripts/sanitize.sh runs them).
  set(_labels)
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests/unit/")
    set(_labels LABELS unit)
  endif()
  gtest_discover_tests(test_${name}
    DISCOVERY_MODE PRE_TEST
    ${_filter}
    PROPERTIES TIMEOUT ${A_TIMEOUT} ${_labels}
    ENVIRONMENT "KAVRIN_SOURCE_DIR=${PROJECT_SOURCE_DIR};KAVRIN_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

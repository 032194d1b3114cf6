# Fails when a source under src/ turns a path into narrow text with path::string() (or
# generic_string()): on Windows that text is in the ANSI code page, not UTF-8. Text and paths
# meet in base/path_text.h; the other direction is refused at compile time by
# base/narrow_path_guard.h. Run as: cmake -DSRC=<src dir> -P check_path_text.cmake
file(GLOB_RECURSE _files ${SRC}/*.cpp ${SRC}/*.h)
set(_found "")
foreach(f ${_files})
  if(f MATCHES "/base/path_text\\.h$")
    continue()
  endif()
  file(STRINGS ${f} _lines REGEX "(\\.|->)(generic_)?string\\(\\)")
  foreach(l ${_lines})
    string(APPEND _found "${f}: ${l}\n")
  endforeach()
endforeach()
if(_found)
  message(FATAL_ERROR "path text not through base::path_text:\n${_found}")
endif()

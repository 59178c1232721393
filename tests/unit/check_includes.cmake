# Fails when a C++ source under ROOT includes a window system's header (X11,
# Wayland's, libdbus's) anywhere but in platform/x11/, platform/wayland/,
# the session bus's platform/session_screen_saver.cpp and app/main.cpp. The
# test harnesses
# that drive the real window (tests/e2e/) and the benchmark (bench/) are not the
# program and may. Build directories under ROOT are skipped.
#
#   cmake -DROOT=DIR [-DEXPECT=relative/path] -P check_includes.cmake
#
# With EXPECT, passes only when that one file is the whole finding: the
# check's own test.
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()

file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/*.h ${ROOT}/*.hpp ${ROOT}/*.cpp ${ROOT}/*.cc)
set(found "")
foreach(source IN LISTS sources)
  if(source MATCHES "^(platform/x11/|platform/wayland/|tests/e2e/|bench/|build[^/]*/|\\.git/)" OR
     source STREQUAL "platform/session_screen_saver.cpp" OR
     source STREQUAL "app/main.cpp")
    continue()
  endif()
  file(STRINGS ${ROOT}/${source} includes
    REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](X11/|wayland-|dbus/)")
  foreach(line IN LISTS includes)
    string(STRIP "${line}" line)
    message(STATUS "${source}: ${line}")
    list(APPEND found ${source})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES found)

if(DEFINED EXPECT)
  if(NOT found STREQUAL EXPECT)
    message(FATAL_ERROR "expected a finding in ${EXPECT} alone, found: ${found}")
  endif()
elseif(found)
  message(FATAL_ERROR "window system headers outside the platforms and app/main.cpp: ${found}")
endif()

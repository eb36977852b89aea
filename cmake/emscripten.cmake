# The browser build (emscripten): what its programs have in common.
#
# Programs meant for node (the replay tool, the unit tests) see the real file
# system (NODERAWFS), end with the status they pass to exit, and compile their
# wasm synchronously (node's own fetch cannot load a file path). The game for
# the page is set up in web/CMakeLists.txt.

# {fmt}, header-only (game/shortest_double.cpp): Debian's libfmt-dev headers,
# copied alone into the build tree, so that emscripten never sees the host's
# system include folder they live in.
set(KORVASTRUM_FMT_HEADERS /usr/include/fmt CACHE PATH "{fmt}'s headers (the folder holding format.h)")
if(NOT EXISTS ${KORVASTRUM_FMT_HEADERS}/format.h)
  message(FATAL_ERROR "{fmt}'s headers not found in ${KORVASTRUM_FMT_HEADERS} (Debian: libfmt-dev)")
endif()
file(COPY ${KORVASTRUM_FMT_HEADERS}/ DESTINATION ${PROJECT_BINARY_DIR}/fmt-include/fmt)
include_directories(SYSTEM ${PROJECT_BINARY_DIR}/fmt-include)

# Where Debian's libgtest-dev keeps GoogleTest's sources, built here for wasm.
set(KORVASTRUM_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")

# korvastrum_node_program(target): target runs under node as a command.
function(korvastrum_node_program target)
  target_link_options(${target} PRIVATE
    -sNODERAWFS=1 -sEXIT_RUNTIME=1 -sWASM_ASYNC_COMPILATION=0 -sALLOW_MEMORY_GROWTH=1)
endfunction()

# GoogleTest from source; its own build names the targets as its CMake
# package does (GTest::gtest, GTest::gmock, ...).
macro(korvastrum_googletest_from_source)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KORVASTRUM_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endmacro()

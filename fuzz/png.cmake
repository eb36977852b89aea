# The PNG reader, fed from memory; seeded from the PNG test suite.
korvastrum_fuzz_target(fuzz_png ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_png.cpp
  SEEDS ${KORVASTRUM_CORPUS_DIR}/pngsuite
  DICT ${CMAKE_CURRENT_SOURCE_DIR}/png.dict)
# The reader's own sources are compiled into the target as well, with the
# fuzzer's coverage instrumentation, so the fuzzer sees its branches; their
# symbols take the place of the library's copies at link time.
target_sources(fuzz_png PRIVATE
  ${CMAKE_SOURCE_DIR}/image/png/png_chunks.cpp
  ${CMAKE_SOURCE_DIR}/image/png/png_pixels.cpp)
target_include_directories(fuzz_png PRIVATE ${CMAKE_SOURCE_DIR})

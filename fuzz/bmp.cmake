# The BMP reader, fed from memory; seeded from the BMP suite.
korvastrum_fuzz_target(fuzz_bmp ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_bmp.cpp
  SEEDS ${KORVASTRUM_CORPUS_DIR}/bmpsuite/g ${KORVASTRUM_CORPUS_DIR}/bmpsuite/q
        ${KORVASTRUM_CORPUS_DIR}/bmpsuite/b ${KORVASTRUM_CORPUS_DIR}/bmpsuite/x
  DICT ${CMAKE_CURRENT_SOURCE_DIR}/bmp.dict)
# The reader is compiled into the target itself so that it carries the
# fuzzer's coverage instrumentation (the core library is built without it);
# the linker then takes these objects instead of the library's copies.
target_sources(fuzz_bmp PRIVATE ${CMAKE_SOURCE_DIR}/image/bmp.cpp ${CMAKE_SOURCE_DIR}/image/file_bytes.cpp)

# The BMP reader, fed from memory; seeded from the BMP suite.
korvastrum_fuzz_target(fuzz_bmp ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_bmp.cpp
  SEEDS ${KORVASTRUM_CORPUS_DIR}/bmpsuite/g ${KORVASTRUM_CORPUS_DIR}/bmpsuite/q
        ${KORVASTRUM_CORPUS_DIR}/bmpsuite/b ${KORVASTRUM_CORPUS_DIR}/bmpsuite/x
  DICT ${CMAKE_CURRENT_SOURCE_DIR}/bmp.dict)

# The PNG reader, fed from memory; seeded from the PNG test suite.
korvastrum_fuzz_target(fuzz_png ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_png.cpp
  SEEDS ${KORVASTRUM_CORPUS_DIR}/pngsuite
  DICT ${CMAKE_CURRENT_SOURCE_DIR}/png.dict)

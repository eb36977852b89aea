# The JPEG reader, fed from a memory stream; seeded from the JPEG files.
korvastrum_fuzz_target(fuzz_jpeg ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_jpeg.cpp
  SEEDS ${KORVASTRUM_CORPUS_DIR}/jpeg)

# The JPEG reader, fed from a memory stream; seeded from the JPEG files.
korvastrum_fuzz_target(fuzz_jpeg ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_jpeg.cpp
  SEEDS ${KORVASTRUM_CORPUS_DIR}/jpeg)
# Compiled into the target so that it carries the fuzzer's coverage
# instrumentation (the core library is built without it). The library itself
# is the system's and is not instrumented.
target_sources(fuzz_jpeg PRIVATE ${CMAKE_SOURCE_DIR}/image/jpeg.cpp)

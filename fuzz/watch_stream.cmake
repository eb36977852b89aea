# A watcher's follower of the host's records (game/watch_stream.h); seeded
# with a snapshot, a batch of inputs and an end.
korvastrum_fuzz_target(fuzz_watch_stream ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_watch_stream.cpp
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/watch_stream)
target_link_libraries(fuzz_watch_stream PRIVATE korvastrum_game)

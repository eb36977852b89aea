# The relay's messages and a site's config.json through the one JSON reader;
# seeded with one message of each kind. A small grammar: a short run.
korvastrum_fuzz_target(fuzz_relay_message ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_relay_message.cpp
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/relay_message
  DICT ${CMAKE_CURRENT_SOURCE_DIR}/relay_message.dict
  SECONDS 20)
target_link_libraries(fuzz_relay_message PRIVATE korvastrum_net)

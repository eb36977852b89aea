# The session layer's packet reader, and a match that receives the bytes;
# seeded with one packet of each kind (and Inputs carrying the secret).
korvastrum_fuzz_target(fuzz_net_packet ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_net_packet.cpp
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/net_packet
  DICT ${CMAKE_CURRENT_SOURCE_DIR}/net_packet.dict)
target_link_libraries(fuzz_net_packet PRIVATE korvastrum_net)

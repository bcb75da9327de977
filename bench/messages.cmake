# The message reader fed a large message whose tail trickles in, against the same tail after a
# small first string, in the same run.
if(TARGET lmv_messages)
  lumivo_bench(messages_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/messages_bench.cpp
    LINK lmv_messages Qt5::Core)
endif()

lumivo_bench(presets_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/presets_bench.cpp
  LINK lmv_presets Qt5::Gui lumivo_testsupport)

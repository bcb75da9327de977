# Image analysis of a 24-megapixel photograph through the engine's subsampled view, beside a
# TurboJPEG decode of the same image at quality 90 in the same run.
lumivo_bench(engine_analysis_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_analysis_bench.cpp
  LINK lmv_analysis lumivo_testsupport)

# The core per-pixel apply of a 24-megapixel 8-bit RGB photograph on one and four threads,
# beside a TurboJPEG decode of the same image at quality 90 in the same run.
lumivo_bench(engine_apply_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_apply_bench.cpp
  LINK lmv_core lmv_analysis lumivo_testsupport)

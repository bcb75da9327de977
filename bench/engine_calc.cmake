# The engine's whole calculation (noise detection and core analysis) on a 24-megapixel photograph
# as the worker asks for it, beside a TurboJPEG decode of the same image in the same run.
lumivo_bench(engine_calc_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_calc_bench.cpp
  LINK LumivoPro lumivo_testsupport)

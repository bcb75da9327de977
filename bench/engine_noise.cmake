# Noise removal and selective colour on a 24-megapixel image at one and four threads, beside
# TurboJPEG's decode of the same image in the same run.
lumivo_bench(engine_noise_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_noise_bench.cpp
  LINK lmv_imaging lumivo_testsupport)

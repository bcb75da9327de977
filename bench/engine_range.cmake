# The dynamic-range stage and the unbiased exposure rescale alone on a 24-megapixel 8-bit RGB
# photograph, beside a plain copy of the same bytes in the same run.
lumivo_bench(engine_range_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_range_bench.cpp
  LINK lmv_core lumivo_testsupport)

# The engine's analysis plus apply against a bare libjpeg-turbo decode plus encode of the same
# 24-megapixel image, measured in the same run.
lumivo_bench(engine_api_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_api_bench.cpp
  LINK LumivoPro lumivo_testsupport)

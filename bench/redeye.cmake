# Red-eye detection and correction as the worker runs them on a 24-megapixel photograph without
# eyes, beside a plain copy of the same pixels.
lumivo_bench(redeye_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/redeye_bench.cpp
  LINK RedEye lumivo_redeye_interface lmv_platform lumivo_testsupport)

# The in-place output sharpening of the imaging core on a 24-megapixel photograph, beside
# TurboJPEG's decode and encode of the same image in the same run.
lumivo_bench(lmv_imagingcore_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/imagingcore_bench.cpp
  LINK lmv_imagingcore lumivo_testsupport)

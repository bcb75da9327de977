# The platform's area reduction and RGBA repacking on a 24-megapixel RGB bitmap, beside a bare copy of
# the same bytes.
lumivo_bench(lmv_bitmapscaling_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bitmapscaling_bench.cpp LINK lmv_platform)

# The core per-pixel apply of a 24-megapixel 8-bit RGB photograph on one and four threads,
# beside a TurboJPEG decode of the same image at quality 90 in the same run.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LMV_BENCH_APPLY_TURBOJPEG IMPORTED_TARGET libturbojpeg)
if(LMV_BENCH_APPLY_TURBOJPEG_FOUND AND TARGET lmv_core AND TARGET lmv_range)
  lumivo_bench(engine_apply_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_apply_bench.cpp
    LINK lmv_core lmv_range PkgConfig::LMV_BENCH_APPLY_TURBOJPEG)
endif()

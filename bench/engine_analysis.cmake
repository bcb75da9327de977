# Image analysis of a 24-megapixel photograph through the engine's subsampled view, beside a
# TurboJPEG decode of the same image at quality 90 in the same run.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LMV_BENCH_ANALYSIS_TURBOJPEG IMPORTED_TARGET libturbojpeg)
if(LMV_BENCH_ANALYSIS_TURBOJPEG_FOUND)
  lumivo_bench(engine_analysis_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_analysis_bench.cpp
    LINK lmv_analysis lmv_noise lmv_core lmv_range PkgConfig::LMV_BENCH_ANALYSIS_TURBOJPEG)
endif()

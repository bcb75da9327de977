# Noise removal and selective colour on a 24-megapixel image at one and four threads, beside
# TurboJPEG's decode of the same image in the same run.
pkg_check_modules(LMV_BENCH_TURBOJPEG IMPORTED_TARGET libturbojpeg)
if(LMV_BENCH_TURBOJPEG_FOUND AND TARGET lmv_noise AND TARGET lmv_imaging)
  lumivo_bench(engine_noise_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_noise_bench.cpp
    LINK lmv_imaging lmv_noise lmv_range PkgConfig::LMV_BENCH_TURBOJPEG)
endif()

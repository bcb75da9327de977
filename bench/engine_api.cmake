# The engine's analysis plus apply against a bare libjpeg-turbo decode plus encode of the same
# 24-megapixel image, measured in the same run.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LMV_BENCH_TURBOJPEG IMPORTED_TARGET libturbojpeg)
if(LMV_BENCH_TURBOJPEG_FOUND)
  lumivo_bench(engine_api_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_api_bench.cpp
    LINK LumivoPro PkgConfig::LMV_BENCH_TURBOJPEG)
endif()

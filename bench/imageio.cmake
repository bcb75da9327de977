# JPEG decode and encode through the image I/O layer beside bare TurboJPEG calls.
pkg_check_modules(LMV_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
lumivo_bench(lmv_imageio_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/imageio_bench.cpp
  LINK lmv_imageio lumivo_testsupport PkgConfig::LMV_TURBOJPEG)

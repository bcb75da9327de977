# A 24-megapixel JPEG opened, corrected and saved through QLMVPlatform as the worker does, beside
# bare TurboJPEG decoding and encoding of the same file.
pkg_check_modules(LMV_PLATFORM_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
lumivo_bench(lmv_platform_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_bench.cpp
  LINK lmv_platform lmv_presets lumivo_preset_resources lumivo_testsupport PkgConfig::LMV_PLATFORM_TURBOJPEG Qt5::Gui)
target_compile_definitions(lmv_platform_bench PRIVATE LUMIVO_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(lmv_platform_bench LumivoPro RedEye lmv_prophoto_profile)

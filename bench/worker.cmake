# The real tonewright correcting twenty 24-megapixel JPEGs sent over its socket, beside the
# platform's own correction of the same files with the same preset in this process, and bare
# TurboJPEG decoding and encoding of one of them.
if(TARGET tonewright)
  pkg_check_modules(LMV_WORKER_BENCH_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
  lumivo_bench(tonewright_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/worker_bench.cpp
    LINK LumivoCore LumivoMessaging lumivo_ai_interface lmv_public_headers lumivo_testsupport
         PkgConfig::LMV_WORKER_BENCH_TURBOJPEG Qt5::Network Qt5::Test)
  target_include_directories(tonewright_bench PRIVATE ${CMAKE_SOURCE_DIR}/worker ${CMAKE_SOURCE_DIR}/worker/tests)
  target_compile_definitions(tonewright_bench PRIVATE LUMIVO_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  add_dependencies(tonewright_bench tonewright LumivoPro RedEye lmv_prophoto_profile)
endif()

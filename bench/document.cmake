# The image document's face calculation and head crop on a 2400-pixel portrait, beside a bare
# TurboJPEG decode of a 24-megapixel JPEG of the same photograph.
if(TARGET lumivo_onnx_testmodels)
  pkg_check_modules(LMV_DOC_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
  lumivo_bench(lmv_document_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/document_bench.cpp
    LINK LumivoCore lumivo_onnx_testmodels lumivo_testsupport PkgConfig::LMV_DOC_TURBOJPEG)
  add_dependencies(lmv_document_bench lumivo_face_models LumivoPro RedEye)
  target_compile_definitions(lmv_document_bench PRIVATE LUMIVO_LIB_DIR="${CMAKE_BINARY_DIR}/lib/lumivo"
    LUMIVO_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
endif()

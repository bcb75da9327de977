# Retouch precalculation and apply (all eight stages at strength 100) of astronaut.jpg scaled to
# 24 megapixels, beside OpenCV's 9 x 9 Gaussian blur of the same image, one OpenCV thread.
if(TARGET lumivo_onnx_testmodels)
  lumivo_bench(retouch_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/retouch_bench.cpp
    ${CMAKE_SOURCE_DIR}/corelibrary/LMVRetouch/tests/RetouchFixture.cpp
    LINK lmv_retouch lumivo_testsupport lumivo_onnx_testmodels)
  target_include_directories(retouch_bench PRIVATE ${CMAKE_SOURCE_DIR}/corelibrary/LMVRetouch/tests)
  target_compile_definitions(retouch_bench PRIVATE LUMIVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

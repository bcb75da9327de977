# Inference through our session class against OpenCV dnn alone, in the same run.
if(TARGET ai_aiengine)
  lumivo_bench(ai_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ai_bench.cpp
    LINK ai_aiengine onnx_proto opencv_core opencv_dnn)
endif()

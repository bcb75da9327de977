# The network check before the importer against a bare protobuf parse of the same networks.
if(TARGET ai_aiengine)
  lumivo_bench(onnxcheck_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/onnxcheck_bench.cpp
    LINK ai_aiengine onnx_proto)
  target_include_directories(onnxcheck_bench PRIVATE ${CMAKE_SOURCE_DIR}/ai/tests)
endif()

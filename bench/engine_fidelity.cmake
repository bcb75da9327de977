# Colour fidelity with light diffusion after it on 12-megapixel photographs, vector and scalar
# forms, beside TurboJPEG's decode of the same images in the same run.
lumivo_bench(engine_fidelity_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_fidelity_bench.cpp
  LINK lmv_core lumivo_testsupport)

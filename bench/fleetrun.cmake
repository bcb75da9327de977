# The whole server on 11.8-megapixel JPEGs (100, or LUMIVO_BENCH_IMAGES) dropped into a hot folder, with 1 worker and with one
# per core, beside the codec floor (djpeg | cjpeg -quality 90 on one core) measured in the same run.
lumivo_bench(fleetrun_server_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/fleetrun_server_bench.cpp
  LINK lumivo_testsupport Qt5::Core Qt5::Network)
target_compile_definitions(fleetrun_server_bench PRIVATE LUMIVO_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(fleetrun_server_bench lumivo-fleetrun lumivo-fleetrun-setup tonewright)

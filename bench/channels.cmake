# The hot-folder scan of a 50,000-file tree beside a bare QDirIterator walk of the same tree, and
# the main-thread merge of a scan's result.
lumivo_bench(lmv_channels_scan_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/channels_scan_bench.cpp
  LINK lmv_channels Qt5::Core)

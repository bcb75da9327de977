# The hot-folder scan of a 50,000-file tree beside a bare QDirIterator walk of the same tree, and
# the main-thread merge of a scan's result.
lumivo_bench(lmv_channels_scan_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/channels_scan_bench.cpp
  LINK lmv_channels Qt5::Core)
# The channels file: a file of 51 MB of nested elements refused as it is read, beside a file of
# 100 plain channels; and a settings archive carrying the nested file, refused by the import.
lumivo_bench(lmv_channels_file_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/channels_file_bench.cpp
  LINK lmv_shell lmv_channels Qt5::Core)

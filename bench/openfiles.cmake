lumivo_bench(openfiles_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/openfiles_bench.cpp
  LINK lmv_openfiles lmv_toolwidgets lumivo_toolwidget_resources Qt5::Gui Qt5::Svg lumivo_testsupport)

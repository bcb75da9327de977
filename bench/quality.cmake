# The quality measure's figures program (bench/quality/README.md): a tool run by hand through
# bench/quality/run_quality.sh, not a benchmark and not a test.
add_executable(lmv_quality_measure ${CMAKE_CURRENT_LIST_DIR}/quality/QualityMeasure.cpp)
target_link_libraries(lmv_quality_measure PRIVATE Qt5::Gui)
set_target_properties(lmv_quality_measure PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# The per-stage trace of one photograph and one built-in preset (bench/quality/README.md).
if(TARGET tonewright)
  add_executable(lmv_stage_trace ${CMAKE_CURRENT_LIST_DIR}/quality/StageTrace.cpp
    ${CMAKE_CURRENT_LIST_DIR}/quality/StageTraceAnalysis.cpp ${CMAKE_CURRENT_LIST_DIR}/quality/BuiltInPreset.cpp)
  target_link_libraries(lmv_stage_trace PRIVATE LumivoCore lumivo_preset_resources lmv_analysis Qt5::Gui)
  set_target_properties(lmv_stage_trace PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(lmv_stage_trace tonewright LumivoPro)
endif()

# One folder of copies through the engine's exported interface or the platform road with a
# built-in preset (bench/quality/README.md).
if(TARGET tonewright)
  add_executable(lmv_preset_folder ${CMAKE_CURRENT_LIST_DIR}/quality/PresetFolder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/quality/BuiltInPreset.cpp)
  target_link_libraries(lmv_preset_folder PRIVATE LumivoCore LumivoPro lumivo_preset_resources lmv_analysis Qt5::Gui)
  set_target_properties(lmv_preset_folder PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(lmv_preset_folder tonewright LumivoPro)
endif()

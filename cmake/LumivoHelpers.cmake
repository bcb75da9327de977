# lumivo_module(<name> [DIR <dir>] [LINK <libs...>] [QT])
#   A static, position-independent library made of every .cpp/.c in <dir> (default: the current
#   folder), not recursing into tests/. Its include root is the deliverable's folder, so sources
#   include each other as "topic/Header.h". Deliverable libraries are assembled from modules.
function(lumivo_module name)
  cmake_parse_arguments(M "QT" "DIR;INCLUDE_ROOT" "LINK" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT M_INCLUDE_ROOT)
    get_filename_component(M_INCLUDE_ROOT ${M_DIR} DIRECTORY)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${M_DIR}/*.cpp ${M_DIR}/*.c)
  file(GLOB hdrs CONFIGURE_DEPENDS ${M_DIR}/*.h)
  add_library(${name} STATIC ${srcs} ${hdrs})
  target_include_directories(${name} PUBLIC ${M_INCLUDE_ROOT})
  target_link_libraries(${name} PUBLIC ${M_LINK} Threads::Threads)
  if(M_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  endif()
endfunction()

# lumivo_gtest(<name> SOURCES <files...> LINK <libs...> [QT] [TIMEOUT <s>])
#   A GoogleTest executable registered with CTest. Test executables go to <build>/tests so that
#   bin/ holds only the programs. Tests find the shared photographs through LUMIVO_TESTDATA_DIR
#   and the build's bin/ and lib/lumivo/ through LUMIVO_BIN_DIR and LUMIVO_LIB_DIR. Each test
#   carries its executable's name as a label (ctest -L <name>).
function(lumivo_gtest name)
  if(NOT LUMIVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "QT" "TIMEOUT" "SOURCES;LINK" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LINK} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    LUMIVO_TESTDATA_DIR="${LUMIVO_TESTDATA_DIR}"
    LUMIVO_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    LUMIVO_LIB_DIR="${CMAKE_BINARY_DIR}/lib/lumivo"
    LUMIVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    # Value dumps of parameter records hold padding bytes and addresses: names must not change between builds.
    NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${T_TIMEOUT}
               LABELS ${name}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LUMIVO_TESTDATA_DIR=${LUMIVO_TESTDATA_DIR}")
endfunction()

# lumivo_bench(<name> SOURCES <files...> LINK <libs...>)
#   A Google Benchmark executable in <build>/bench; built with the tree, never run by the tests.
function(lumivo_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${B_LINK} benchmark::benchmark Threads::Threads)
  target_compile_definitions(${name} PRIVATE LUMIVO_TESTDATA_DIR="${LUMIVO_TESTDATA_DIR}")
endfunction()

# lumivo_shared_library(<target> OUTPUT <name> MODULES <static modules...> [LINK <libs...>] [INCLUDE <dirs...>])
#   A deliverable shared library in lib/lumivo/ that carries every object of its modules. The modules
#   stay private, so a program linking the library never gets a second copy of their objects;
#   INCLUDE names the folders whose headers the library's users see.
function(lumivo_shared_library target)
  cmake_parse_arguments(S "" "OUTPUT" "MODULES;LINK;INCLUDE" ${ARGN})
  set(empty ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
  if(NOT EXISTS ${empty})
    file(WRITE ${empty} "// Objects come from the modules linked whole below.\n")
  endif()
  add_library(${target} SHARED ${empty})
  if(S_OUTPUT)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${S_OUTPUT})
  endif()
  # The modules' objects go in whole (every export must be there even if nothing inside uses it);
  # linking the modules as well brings their own dependencies, and modules may link each other.
  foreach(m ${S_MODULES})
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${m}>)
    target_link_libraries(${target} PRIVATE ${m})
  endforeach()
  target_link_libraries(${target} PUBLIC ${S_LINK})
  if(S_INCLUDE)
    target_include_directories(${target} PUBLIC ${S_INCLUDE})
  endif()
endfunction()

# lumivo_add_topic_folders()
#   Adds every direct subfolder of the current folder that has a CMakeLists.txt, in name order.
#   Each topic folder registers its modules with lumivo_register(<property> <module>).
function(lumivo_add_topic_folders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

function(lumivo_register property module)
  set_property(GLOBAL APPEND PROPERTY ${property} ${module})
endfunction()

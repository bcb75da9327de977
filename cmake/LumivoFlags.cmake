# Compiler flags shared by every target of the tree.
# The engine does each step of its arithmetic in a chosen single or double precision, and its
# results are compared byte for byte: the vector forms against the scalar code, and every build and
# machine against the same reference outputs. A fused multiply-add or a reordered sum changes the
# last bits, so the compiler must never fuse or reorder floating-point operations:
# -ffp-contract=off, and never -ffast-math.
add_compile_options(
  -O2
  -ffp-contract=off
  -fno-fast-math
  -Wall -Wextra
  -Wno-unused-parameter
)
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_options(-g)
endif()
option(LUMIVO_ASAN "Build with AddressSanitizer and UBSan" OFF)
if(LUMIVO_ASAN)
  # GCC's "undefined" set leaves out float-cast-overflow, and float-to-int conversions of
  # outside values are where the engine's arithmetic is most exposed.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()
option(LUMIVO_FUZZ "Build the libFuzzer harnesses of the file readers (clang only)" OFF)
if(LUMIVO_FUZZ)
  # Every library gets the fuzzer's coverage instrumentation and the sanitizers; only the harness
  # executables link libFuzzer's main (LUMIVO_FUZZER_LINK).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
  set(LUMIVO_FUZZER_LINK -fsanitize=fuzzer)
endif()

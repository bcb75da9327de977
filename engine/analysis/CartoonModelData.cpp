// The clip-art model record: the binary file data/cartoon_model.bin, made by
// tools/TrainCartoonModel, linked in byte for byte as the constant gCDModel. The record is
// little-endian, like every target this engine builds for.
#include "analysis/CartoonDetector.h"

#ifndef LMV_CARTOON_MODEL_FILE
#error "LMV_CARTOON_MODEL_FILE must name the model record"
#endif

__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    ".globl gCDModel\n"
    ".type gCDModel, @object\n"
    "gCDModel:\n"
    ".incbin \"" LMV_CARTOON_MODEL_FILE "\"\n"
    ".size gCDModel, . - gCDModel\n"
    ".previous\n");

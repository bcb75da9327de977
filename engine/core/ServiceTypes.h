// Types the tone and colour core shares with the engine's interface and pipelines: the image
// descriptor and the parameter record are the public ones, so an image and its parameters reach
// the core unchanged.
#pragma once

#include <stdint.h>

#include "core/CoreEnums.h"
#include "lumivo/lmv_image.h"
#include "lumivo/lmv_param.h"

// The face record of the engine's face detection. The core only keeps the list head; the
// engine's interface defines, fills and releases the records.
typedef struct LMVFaceRect LMVFaceRect;

// Progress callback of the core: (step, total, context) -> non-zero cancels.
typedef int32_t (*LMVProgressProc)(int32_t step, int32_t total, void* context);

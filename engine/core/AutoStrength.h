// Automatic strength and exposure-bias selection from the analysis block's tables.
#pragma once

#include <stdint.h>

#include "core/ImageRecords.h"

int32_t getAutoStrength(const LVIMAGEPARAM* block, int32_t faceAware,
                        AGGRESSIVENESS aggressiveness, int32_t tintOn, TINTCORRECTION tintMode,
                        float tintScale, int32_t maximum, int32_t minimum);
int32_t getAutoBias(const LVIMAGEPARAM* block, int32_t faceAware, AGGRESSIVENESS aggressiveness,
                    int32_t tintOn, TINTCORRECTION tintMode, float tintScale, int32_t maximum,
                    BIASCURVE* biasCurve, float* biasScale, int32_t minimum);

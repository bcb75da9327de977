// The record and sizes of the engine-based region correction, apart so that tables can test them.
#pragma once

#include <lumivo/LumivoPro.h>

// Neutral record (LMV_SetParam -1) changed for the task: mode 1 the tone correction, any other mode
// the selective-colour blocks for yellow and (above 50) reddish hues. Strengths above 100 act as 100.
void buildRegionCorrectionParam(LMVPARAM* param, int strength, int mode);
// Radius of the luminance sharpening by the region's size.
float regionSharpenRadius(int width, int height);

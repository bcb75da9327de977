// The engine analysis' decisions for lmv_stage_trace, in a unit of its own: the engine's core
// records and the platform's records share names.
#include "StageTraceAnalysis.h"

#include "analysis/CoreAnalysis.h"
#include "core/ImageRecords.h"

#include <algorithm>
#include <cstdio>
#include <vector>

// The analysis the engine's interface makes of an image of this size: the reduced copy (every 2nd
// pixel from 2048 on the longer side, every 3rd from 3072), then the core analysis with tint
// detection.
void printEngineDecisions(const uint8_t* rgb, int width, int height, int stride, int tintMode)
{
    // Every step-th pixel of every step-th row, as the interface reduces a large image.
    const int longer = std::max(width, height);
    const int step = longer >= 3072 ? 3 : longer >= 2048 ? 2 : 1;
    const int w = width / step, h = height / step;
    std::vector<uint8_t> copy(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                copy[(size_t(y) * w + x) * 3 + c] = rgb[size_t(y) * step * stride + size_t(x) * step * 3 + c];
    LumivoImageTransfer view{};
    view.bitDepth = 0;
    view.width = w;
    view.height = h;
    view.rowStride = w * 3;
    view.pixelStep = 3;
    uint8_t* bits = copy.data();
    view.red = bits;
    view.green = bits + 1;
    view.blue = bits + 2;
    LUMIVOIMAGEBLOB* blob = AllocImageBlob(&view);
    if (!blob) {
        std::printf("analysis: no analysis copy\n");
        return;
    }
    LVIMAGEPARAM* block = CalcImageBlobParam(blob, 0, 1, nullptr, nullptr, 1);
    FreeImageBlob(blob);
    if (!IsAnalysisBlock(block)) {
        std::printf("analysis: no block (code %d)\n", AnalysisResultCode(block));
        return;
    }
    std::printf("analysis of %dx%d (reduced by %d):\n", view.width, view.height, step);
    static const char* modes[4] = {"aggressive", "default", "conservative", "strongest"};
    for (int m = 0; m < 4; ++m)
        std::printf("  tint mode %d %-12s found %d  gains r %.3f g %.3f b %.3f%s\n", m, modes[m], block->tintDetected[m],
                    block->tintGain[m][0], block->tintGain[m][1], block->tintGain[m][2],
                    m == tintMode ? "   <- the preset's mode" : "");
    std::printf("  levels: static white %d; white by tint index (0 off, 1+mode) %d %d %d %d %d\n", block->staticWhite,
                block->whiteLevel[0], block->whiteLevel[1], block->whiteLevel[2], block->whiteLevel[3],
                block->whiteLevel[4]);
    std::printf("  black at vibrancy 0 by tint index: %d %d %d %d %d\n", block->blackLevel[0][0],
                block->blackLevel[1][0], block->blackLevel[2][0], block->blackLevel[3][0], block->blackLevel[4][0]);
    for (int a = 0; a < 3; ++a)
        std::printf("  automatic strength, aggressiveness %d, by tint index: %d %d %d %d %d\n", a,
                    block->strengthTable[a][0], block->strengthTable[a][1], block->strengthTable[a][2],
                    block->strengthTable[a][3], block->strengthTable[a][4]);
    std::printf("  clip art %d (score %.3f), few levels %d, scene class %d\n", block->cartoonFlag, block->cartoonScore,
                block->fewLevels, block->sceneClass);
    FreeImageParam(block);
}


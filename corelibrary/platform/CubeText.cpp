/*
 * Formats a colour table as text, a fixed header first and then one line of three decimals per
 * entry.
 */
#include "platform/CubeText.h"

#include <cstdio>

std::string cubeText16(const Lut3dRGB (&table)[kLut3dPoints][kLut3dPoints][kLut3dPoints], const std::string& title)
{
    std::string text = "TITLE \"" + title + "\"\r\n# Converted to cube 16 format\r\nLUT_3D_SIZE 16\r\n"
                       "DOMAIN_MIN 0.000000 0.000000 0.000000\r\nDOMAIN_MAX 1.000000 1.000000 1.000000\r\n\r\n";
    // An entry within 0..1 takes 28 characters: three numbers of 8, two spaces and the line end.
    text.reserve(text.size() + 4096 * 28);
    char line[96];
    for (int b = 0; b < kLut3dPoints; ++b)
        for (int g = 0; g < kLut3dPoints; ++g)
            for (int r = 0; r < kLut3dPoints; ++r) {
                const Lut3dRGB& v = table[r][g][b];
                std::snprintf(line, sizeof line, "%f %f %f\r\n", double(v.r), double(v.g), double(v.b));
                text += line;
            }
    return text;
}

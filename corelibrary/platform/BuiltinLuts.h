#pragma once
// The built-in looks: the colour tables that parameters and the engine name by fixed identifiers
// (vibrancy, neutral density, skin tone, the finishing and split-colour pairs, the foliage looks).
// Each is shipped as a 16-point ".cube" file below the resources' "lut" folder, written at build
// time from the colour change defined here. The catalogue keys every shipped file by the MD5 text
// of its relative path, like any look, and also by the identifier that names it here: those
// identifiers are fixed texts of the parameters and the engine, not digests of our file names.

#include "parameters/Lut3d.h"

#include <string>
#include <vector>

struct BuiltinLut {
    const char* identifier;   // 32 lowercase hex digits
    const char* relativePath; // below the "lut" folder: group folder and file name
    // The look at full strength, on encoded sRGB components 0..1.
    Lut3dRGB (*look)(double r, double g, double b);
};

const std::vector<BuiltinLut>& builtinLuts();
// The 16-point table of a look: entry [r][g][b] holds the look of (r, g, b) / 15.
void builtinLutTable(const BuiltinLut& lut, Lut3dRGB (&table)[kLut3dPoints][kLut3dPoints][kLut3dPoints]);
// The ".cube" text shipped for a look (its title is the file name).
std::string builtinLutText(const BuiltinLut& lut);

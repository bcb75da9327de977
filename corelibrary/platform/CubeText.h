#pragma once
// The ".cube" text of a 16-point table, as the LUT parse check exports it and as the built-in
// looks are shipped: a title line, a comment, the size and the domain, an empty line, then the
// 4,096 entries with red varying fastest. Every line ends with a carriage return and line feed.

#include "parameters/Lut3d.h"

#include <string>

std::string cubeText16(const Lut3dRGB (&table)[kLut3dPoints][kLut3dPoints][kLut3dPoints], const std::string& title);

#pragma once
// Free functions over the public parameter block: the master slider, slider maxima, group
// switches derived from member flags, the SDK copy, and the text form of identifiers.

#include "parameters/LMVParams.h"

#include <string>

// The image document's master-slider state.
struct UberSettings {
    LMVParams baseParams; // the block the slider works from
    int32_t uberValue;    // slider position 0 .. 200, 100 neutral
    int32_t uberOffset;   // -100 .. 100; 100 + uberOffset counts as neutral
};

// Top of the master slider's range for a parameter, by name; 100 for any name not listed.
float paramMax(const char* name);

// base + (high - base) * s / 100 for s > 0, else low + (base - low) * (s + 100) / 100, with s
// clamped to -100 .. 100. Single precision.
float uber(float base, float low, float high, int strength);

// Maps a slider value so that 100 + offset lands on 100 while 0 and 200 stay put.
int uberWithOffset(int value, int offset);

// Scales about thirty strengths of settings.baseParams by the slider into out.
void uberParams(LMVParams* out, const UberSettings& settings);

// Whether the block needs the list of faces (any retouching operation with a strength).
bool dependsOnFacelist(const LMVParams* params);

LMV_GUID zeroGuid();
// 32 lowercase hex digits, first byte first.
std::string stringFromGuid(const LMV_GUID& guid);
// Reads 16 two-digit hex numbers from the start of the text (either case); fewer gives zero.
LMV_GUID guidFromString(const std::string& text);
LMV_GUID guidFromString(const char* text);

// Derives a group switch from the flags of its members ("Tone", "Color", ... "Skintone").
bool groupIsOn(const char* groupName, const LMVParams* params);

// out = in with every switched-off correction cleared; true when the dynamic model is off.
bool getAPIParams(LMVParams* out, const LMVParams* in);

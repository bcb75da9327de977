/*
 * Brings the members of a parameter record into their ranges, driven by two tables that pair each
 * member's offset with its range. The two entry points first wrap the selective-colour angles,
 * then pass the record as raw bytes to one routine for integers and one for floats. Offsets count
 * from the start of the full record, so a core record on its own is handled by the same tables
 * with a base offset. Each limited value is counted and, on request, described in a text.
 */
#include "api/ParamRanges.h"

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

namespace lmv::api {

namespace {

struct IntMember {
  const char* name;
  size_t offset;  // in LMVPARAM
  IntRange range;
};
struct FloatMember {
  const char* name;
  size_t offset;
  FloatRange range;
};

// Builds the reported name and the offset from one member name, so the two cannot drift apart. The
// offset is that of the core within the full record plus that of the member within the core.
#define CORE_(member) "core." #member, offsetof(LMVPARAM, core) + offsetof(LMVCOREPARAM, member)
const IntMember kIntMembers[] = {
    {CORE_(eTintMode), kTintModeRange},
    {CORE_(iBlackEnhancement), kBlackEnhancementRange},
    {CORE_(iVibrancy), kVibrancyRange},
    {CORE_(iStrength), kStrengthRange},
    {CORE_(iContrast), kContrastRange},
    {CORE_(iHighlightPreservation), kHighlightRange},
    {CORE_(eAggressiveness), kAggressivenessRange},
    {CORE_(iMaxStrength), kStrengthRange},
    {CORE_(iLocalContrast), kLocalContrastRange},
    {CORE_(iMinStrength), kStrengthRange},
    {CORE_(iSkintoneType), kSkintoneTypeRange},
    {CORE_(iSkintoneStrengthExposure), kSkintoneExposureRange},
    {CORE_(iSkintoneAutoStrength), kSkintoneAutoStrengthRange},
    {"nr.iStrengthOffset", offsetof(LMVPARAM, nr) + offsetof(LMVNRPARAM, iStrengthOffset),
     kNoiseStrengthOffsetRange},
    {"nr.iDetailOffset", offsetof(LMVPARAM, nr) + offsetof(LMVNRPARAM, iDetailOffset), kNoiseDetailOffsetRange},
    {"dp2.iDensity", offsetof(LMVPARAM, dp2) + offsetof(DP2Param, iDensity), kDensityRange},
    {"dp2.iDeltaR", offsetof(LMVPARAM, dp2) + offsetof(DP2Param, iDeltaR), kDensityRange},
    {"dp2.iDeltaG", offsetof(LMVPARAM, dp2) + offsetof(DP2Param, iDeltaG), kDensityRange},
    {"dp2.iDeltaB", offsetof(LMVPARAM, dp2) + offsetof(DP2Param, iDeltaB), kDensityRange},
};
// The third value of a range replaces NaN. Gamma has infinite bounds, so NaN is the only value
// changed there.
const FloatMember kFloatMembers[] = {
    {CORE_(fTintScale), kTintScaleRange},
    {CORE_(fBiasScale), kBiasScaleRange},
    {CORE_(fSharpenScale), kSharpenScaleRange},
    {CORE_(fSkinToneScale), kSkinToneScaleRange},
    {CORE_(fLightDiffusion), kFidelityRange},
    {CORE_(fDCF), kFidelityRange},
    {"dp2.fGamma", offsetof(LMVPARAM, dp2) + offsetof(DP2Param, fGamma),
     FloatRange{-INFINITY, INFINITY, kGammaNan}},
};
#undef CORE_

// Appends an item such as "core.iContrast 150 -> 100", with a comma before it unless the text is
// still empty.
void note(std::string* changes, const char* name, const char* from, const char* to) {
  if (!changes) return;
  if (!changes->empty()) *changes += ", ";
  *changes += name;
  *changes += ' ';
  *changes += from;
  *changes += " -> ";
  *changes += to;
}

int limitInts(uint8_t* record, size_t base, size_t size, std::string* changes) {
  int limited = 0;
  for (const IntMember& m : kIntMembers) {
    // Skips members that do not lie wholly inside the record passed in; for a core record these
    // are the nr and dp2 entries, which would otherwise be read and written out of bounds.
    if (m.offset < base || m.offset + 4 > base + size) continue;
    int32_t v;
    memcpy(&v, record + (m.offset - base), 4);
    const int32_t w = v < m.range.lo ? m.range.lo : (v > m.range.hi ? m.range.hi : v);
    if (w == v) continue;
    memcpy(record + (m.offset - base), &w, 4);
    char from[16], to[16];
    snprintf(from, sizeof from, "%d", v);
    snprintf(to, sizeof to, "%d", w);
    note(changes, m.name, from, to);
    ++limited;
  }
  return limited;
}

int limitFloats(uint8_t* record, size_t base, size_t size, std::string* changes) {
  int limited = 0;
  for (const FloatMember& m : kFloatMembers) {
    if (m.offset < base || m.offset + 4 > base + size) continue;
    float v;
    memcpy(&v, record + (m.offset - base), 4);
    // NaN is tested first because it fails both comparisons and would otherwise pass through
    // unchanged.
    const float w = isnan(v) ? m.range.nan : (v < m.range.lo ? m.range.lo : (v > m.range.hi ? m.range.hi : v));
    if (memcmp(&w, &v, 4) == 0) continue;
    memcpy(record + (m.offset - base), &w, 4);
    char from[32], to[32];
    snprintf(from, sizeof from, "%g", static_cast<double>(v));
    snprintf(to, sizeof to, "%g", static_cast<double>(w));
    note(changes, m.name, from, to);
    ++limited;
  }
  return limited;
}

void wrapAngles(SELECTIVECOLOR (&blocks)[8]) {
  for (SELECTIVECOLOR& b : blocks) {
    b.r = wrapAngle(b.r);
    b.a = wrapAngle(b.a);
    b.m = wrapAngle(b.m);
    b.p = wrapAngle(b.p);
  }
}

}  // namespace

int limitParam(LMVPARAM* param, std::string* changes) {
  if (!param) return 0;
  wrapAngles(param->core.selectiveColor);
  wrapAngles(param->core.selectiveColor2);
  uint8_t* record = reinterpret_cast<uint8_t*>(param);
  return limitInts(record, 0, sizeof *param, changes) + limitFloats(record, 0, sizeof *param, changes);
}

// The base shifts table offsets to this record: a member at base + 8 in the full record is
// accessed at byte 8 here.
int limitCoreParam(LMVCOREPARAM* core, std::string* changes) {
  if (!core) return 0;
  wrapAngles(core->selectiveColor);
  wrapAngles(core->selectiveColor2);
  uint8_t* record = reinterpret_cast<uint8_t*>(core);
  const size_t base = offsetof(LMVPARAM, core);
  return limitInts(record, base, sizeof *core, changes) + limitFloats(record, base, sizeof *core, changes);
}

}  // namespace lmv::api

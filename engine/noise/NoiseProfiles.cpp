/*
 * Turns a camera model, ISO and preset into starting filter parameters, and supplies the noise
 * profiles and pixel layouts the filter works with. The model string picks a camera type, the type
 * and ISO pick a row of defaults, and the preset may then override them. The level set by the
 * preset also decides which of a block's two detections counts. Nothing here keeps mutable state
 * between calls; results go to the caller's structures or are returned.
 */
#include "noise/NoiseProfiles.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

#include "noise/BuiltinNoiseProfiles.inc"

const char* const kType1[] = {
    "Canon EOS-1D", "Canon EOS-1D Mark II", "Canon EOS-1D Mark III", "Canon EOS-1D Mark II N",
    "Canon EOS-1DS", "Canon EOS-1Ds Mark II", "Canon EOS-1Ds Mark III", "Canon EOS 5D",
    "Canon EOS 5D Mark II", "Contax N Digital", "DCS Pro SLR/c", "DCS Pro SLR/n"};

const char* const kType2[] = {
    "Canon EOS 10D", "Canon EOS 20D", "Canon EOS 20Da", "Canon EOS 30D", "Canon EOS 40D",
    "Canon EOS 50D", "Canon EOS 300D Digital", "Canon EOS 350D Digital", "Canon EOS 400D DIGITAL",
    "Canon EOS 450D", "Canon EOS 500D", "DCS 14n", "Nikon D1", "Nikon D1H", "Nikon D2H",
    "Nikon D2Hs", "Nikon D2X", "Nikon D2Xs", "Nikon D1X", "Nikon D3", "Nikon D3X", "Nikon D700"};

const char* const kType3[] = {
    "Canon EOS D60", "Canon EOS DIGITAL REBEL", "FinePix S3Pro", "FinePix S5Pro", "FinePixS2Pro",
    "FinePix S5700", "FinePix S6500fd", "FinePix S9000", "FinePix S9100", "FinePix S9500",
    "FinePix S9600", "FinePix IS-1", "Dynax 5D", "Dynax 7D", "Maxxum 5D", "Maxxum 7D", "Nikon D40",
    "Nikon D40X", "Nikon D50", "Nikon D60", "Nikon D70", "Nikon D70s", "Nikon D80", "Nikon D90",
    "Nikon D100", "Nikon D200", "Nikon D300", "Nikon D3000", "Nikon D5000", "E-1", "E-3", "E-10",
    "E-20", "E-30", "E-300", "E-330", "E-500", "E-510", "E-520", "E-400", "E-410", "E-420",
    "E-450", "E-620", "DMC-L1", "DMC-L10", "DMC-FZ50", "Pentax *ist DS", "Pentax *ist DS2",
    "Pentax *ist DL2", "PENTAX K100D", "PENTAX K200D", "PENTAX K10D", "PENTAX K110D",
    "Samsung GX-1S", "Samsung GX-1L", "Samsung GX-10", "Samsung GX-20", "DSC-R1", "DSLR-A100",
    "DSLR-A200", "DSLR-A230", "DSLR-A300", "DSLR-A330", "DSLR-A350", "DSLR-A380", "DSLR-A700",
    "DSLR-A900", "SIGMA SD9", "SIGMA SD10", "SIGMA SD14", "SIGMA SD15"};

// The array is taken by reference so that N is deduced and no end marker is needed. Whole strings
// are compared, so "Canon EOS 5D Mark II" does not match the entry "Canon EOS 5D".
template <size_t N>
bool inList(const char* model, const char* const (&list)[N]) {
  for (const char* m : list)
    if (strcasecmp(model, m) == 0) return true;
  return false;
}

int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

int32_t CameraTypeFromModelString(const char* model) {
  if (inList(model, kType1)) return 1;
  if (inList(model, kType2)) return 2;
  if (inList(model, kType3)) return 3;
  return 0;
}

extern "C" void PrefillParams(LMVNParams* params, int32_t preset) {
  const int iso = params->iso;
  const int type = params->cameraModel ? CameraTypeFromModelString(params->cameraModel) : 0;
  int row;
  switch (type) {
    case 1:
      row = 0;
      break;
    case 2:
      // An ISO of zero or below also lands in row 0 here, and row 2 is never reached.
      row = iso <= 800 ? 0 : 1;
      break;
    case 3:
      // ISO 400 gives row 0, 401 to 1250 row 1, and 1251 upwards row 2. An ISO below 1 counts as
      // unknown and takes the middle row.
      row = (iso >= 1 && iso <= 400) ? 0 : (iso >= 1251 ? 2 : 1);
      break;
    default:
      row = (iso >= 1 && iso <= 100) ? 0 : (iso >= 251 ? 2 : 1);
      break;
  }
  // Strength rises from row to row while detail falls, so the two tables must be indexed by the
  // same row.
  static const int kStrength[3] = {55, 60, 65};
  static const int kDetail[3] = {15, 10, 5};
  params->level = 0;
  params->strength = kStrength[row];
  params->detail = kDetail[row];
  // Runs after the defaults so that a preset can replace them. Preset 4 changes only the level and
  // keeps the strength and detail chosen by camera and ISO.
  switch (preset) {
    case 1:
      params->strength = 75;
      params->detail = 4;
      break;
    case 2:
      params->strength = 60;
      params->detail = 10;
      break;
    case 3:
      params->level = 5;
      params->strength = 50;
      params->detail = 7;
      break;
    case 4:
      params->level = 5;
      break;
    default:
      break;
  }
}

// The block owns these three allocations, which must come from malloc or a compatible allocator.
// Freeing null is harmless, so a partly filled block can be released too.
void ReleaseLMVNBLOCK(LMVNBLOCK* block) {
  if (!block) return;
  std::free(block->profile0);
  std::free(block->profile5);
  std::free(block->cameraModel);
  std::free(block);
}

int32_t IsNoiseDetected(const LMVNBLOCK* block, int32_t preset) {
  if (!block) return 0;
  // ISO and model are placeholders: only the level is read afterwards, and that depends on the
  // preset alone.
  LMVNParams params{-1, 0, 0, 0, nullptr};
  PrefillParams(&params, preset);
  int32_t status = params.level == 5 ? block->status5 : block->status0;
  return status == LMVN_NOISE_FOUND ? 1 : 0;
}

int32_t GetProfileIndex(int32_t iso, int32_t secondPhone) {
  if (secondPhone < 0) return -1;
  if (secondPhone == 0) return 0;
  // Upper bounds are exclusive: ISO 100 gives 2 and ISO 800 gives 6.
  if (iso < 100) return 1;
  if (iso < 200) return 2;
  if (iso < 300) return 3;
  if (iso < 500) return 4;
  if (iso < 800) return 5;
  return 6;
}

double GetProfileParams(int32_t index, LMVNProfile* profile) {
  if (index < 1 || index > 6) index = 0;
  // The raw copy below, and the double-by-double blend in GetProfile, rely on this exact size.
  static_assert(sizeof(LMVNProfile) == 120 * sizeof(double), "LMVNProfile is 120 doubles");
  std::memcpy(profile, kBuiltinNoiseProfiles[index], sizeof(LMVNProfile));
  return 60.0;
}

int32_t GetProfile(int32_t level, LMVNProfile* profile, const LMVNBLOCK* block) {
  // The unsigned cast makes negative levels huge, so one comparison rejects both ends.
  if (static_cast<uint32_t>(level) > 5u) return -1;
  if (!profile || !block || !block->profile0 || !block->profile5) return -1;
  // The weight step is the single-precision 0.2 widened to double, so level 5 weighs profile5
  // slightly above 1.
  const double t = level * static_cast<double>(0.2f);
  const double* a = reinterpret_cast<const double*>(block->profile0);
  const double* b = reinterpret_cast<const double*>(block->profile5);
  double* out = reinterpret_cast<double*>(profile);
  // Level 2 gives about 0.6 of profile0 plus 0.4 of profile5.
  for (int i = 0; i < 120; ++i) out[i] = (1.0 - t) * a[i] + t * b[i];
  return 0;
}

void AdjustNoiseParams(LMVNParams* params, int32_t strengthOffset, int32_t detailOffset) {
  params->strength = clampInt(params->strength + strengthOffset, 0, 100);
  // A prefilled detail of 15 comes out as 10 even with a zero offset.
  params->detail = clampInt(params->detail + detailOffset, 0, 10);
}

int32_t NoiseLayoutFromFormat(int32_t format) {
  switch (format) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 3;
    case 3: return 0x18;
    case 4: return 0x1a;
    case 5: return 2;
    case 6: return 0x19;
    case 7: return 0x1b;
    default: return 1;
  }
}

NoiseLayout NoiseLayoutOffsets(int32_t flags) {
  NoiseLayout l;
  bool rgb = flags & NOISE_RED_FIRST;
  l.red = rgb ? 0 : 2;
  l.green = 1;
  l.blue = rgb ? 2 : 0;
  // The alpha-first flag has no effect without the alpha flag.
  if ((flags & NOISE_ALPHA) && (flags & NOISE_ALPHA_FIRST)) {
    ++l.red;
    ++l.green;
    ++l.blue;
  }
  l.bytesPerPixel = (flags & NOISE_ALPHA) ? 4 : 3;
  // Sample positions become byte offsets, so this must follow the alpha shift. With red and alpha
  // first, red goes from 0 to 1, then 2, and to 3 when the high byte is selected; a pixel then
  // spans 8 bytes.
  if (flags & NOISE_16BIT) {
    l.red *= 2;
    l.green *= 2;
    l.blue *= 2;
    if (flags & NOISE_HIGH_BYTE) {
      ++l.red;
      ++l.green;
      ++l.blue;
    }
    l.bytesPerPixel *= 2;
  }
  return l;
}

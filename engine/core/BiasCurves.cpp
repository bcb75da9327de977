#include "core/BiasCurves.h"

namespace {

// Offset curves as fractions of full scale, tabulated where they are not straight lines.
const float kD2Low[25] = {
    0.0f,        -0.0038762f, -0.0075708f, -0.0110839f, -0.0144154f, -0.0175654f, -0.0205338f,
    -0.0233206f, -0.0259259f, -0.0283497f, -0.0305919f, -0.0326525f, -0.0345316f, -0.0362745f,
    -0.0379720f, -0.0394880f, -0.0408224f, -0.0419753f, -0.0429466f, -0.0437364f, -0.0443446f,
    -0.0447712f, -0.0450163f, -0.0450799f, -0.0449619f};
const float kD3Low[16] = {0.0f,        -0.0001f,    -0.0002f,    -0.0003f,
                          -0.0003922f, -0.0020806f, -0.0035948f, -0.0049346f,
                          -0.0061002f, -0.0070915f, -0.0079085f, -0.0085512f,
                          -0.0090196f, -0.0093137f, -0.0094336f, -0.0093791f};
const float kD3High[25] = {  // levels 231..255
    0.0469281f, 0.0468845f, 0.0466667f, 0.0462745f, 0.0457081f, 0.0449673f, 0.0440523f,
    0.0429630f, 0.0416993f, 0.0402614f, 0.0386492f, 0.0368627f, 0.0350327f, 0.0330719f,
    0.0309368f, 0.0286275f, 0.0261438f, 0.0234858f, 0.0206536f, 0.0176471f, 0.0144662f,
    0.0111111f, 0.0075817f, 0.0038780f, 0.0f};
const float kD4Low[25] = {
    0.0f,        -0.0038671f, -0.0075163f, -0.0109477f, -0.0141612f, -0.0171569f, -0.0199346f,
    -0.0224946f, -0.0248366f, -0.0269608f, -0.0288671f, -0.0305556f, -0.0320261f, -0.0333333f,
    -0.0345861f, -0.0356209f, -0.0364379f, -0.0370370f, -0.0374183f, -0.0375817f, -0.0375272f,
    -0.0372549f, -0.0367647f, -0.0360566f, -0.0351307f};
const float kD4Mid[23] = {  // levels 40..62
    -0.0144227f, -0.0132026f, -0.0120261f, -0.0108932f, -0.0098039f, -0.0087582f, -0.0077560f,
    -0.0067974f, -0.0058824f, -0.0050109f, -0.0041830f, -0.0033987f, -0.0026144f, -0.0018736f,
    -0.0011765f, -0.0005229f, 0.0000871f,  0.0006536f,  0.0011765f,  0.0016558f,  0.0020915f,
    0.0024837f,  0.0028322f};

inline int ClampLevel(int i) { return i < 0 ? 0 : (i > 255 ? 255 : i); }

void Tone(float* table, float x, float (*d)(int)) {
  for (int i = 0; i < 256; ++i)
    table[i] = static_cast<float>(i) / 255.0f + x * d(i);
}

}  // namespace

float BiasChromaAmount(int i) {
  i = ClampLevel(i);
  double v;
  if (i <= 115) v = 0.2;
  else if (i <= 127) v = 0.2 - (i - 115.0) * (i - 115.0) / 61200.0;
  else if (i <= 139) v = 0.1 + (255.0 - i) / 1275.0 - (140.0 - i) * (140.0 - i) / 61200.0;
  else v = 0.1 + (255.0 - i) / 1275.0;
  return static_cast<float>(v);
}

float BiasOffsetD2(int i) {
  i = ClampLevel(i);
  if (i <= 24) return kD2Low[i];
  if (i <= 230) return static_cast<float>((i - 127.5) / 2295.0);
  return -BiasOffsetD2(255 - i);
}

float BiasOffsetD3(int i) {
  i = ClampLevel(i);
  if (i <= 15) return kD3Low[i];
  if (i <= 230) return static_cast<float>((i - 51.0) / 3825.0);
  return kD3High[i - 231];
}

float BiasOffsetD4(int i) {
  i = ClampLevel(i);
  if (i <= 24) return kD4Low[i];
  if (i <= 39) return static_cast<float>((i - 51.0) / 765.0);
  if (i <= 62) return kD4Mid[i - 40];
  return BiasOffsetD3(i);
}

void s_tone_cur1_1a(float* table, float x) {
  for (int i = 0; i < 256; ++i) table[i] = 1.0f - x * BiasChromaAmount(i);
}

void s_tone_cur2_1a(float* table, float x) { Tone(table, x, BiasOffsetD2); }
void s_tone_cur3_1a(float* table, float x) { Tone(table, x, BiasOffsetD3); }
void s_tone_cur4_1a(float* table, float x) { Tone(table, x, BiasOffsetD4); }

float Interpolate(const float* table, int L) {
  if (L <= 0) return table[0];
  if (L > 65280) return table[255];
  const int i = L / 256;
  const int l = L % 256;
  if (l == 0) return table[i];
  return table[i] + (table[i + 1] - table[i]) * static_cast<float>(l) * (1.0f / 256.0f);
}

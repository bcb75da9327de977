// Generates the three colour-transform coefficient tables of the colour-fidelity and
// light-diffusion stages (engine/core/ReravidTables.cpp).
//
// Each table is a 9 x 9 x 9 lattice of output colours at the knots 0, 32, ..., 224, 255. Inside
// a cell the transform is the trilinear interpolation of the cell's eight corners, written as
// the eight-term polynomial the stages evaluate, with coefficients in Q22.
//  - full: greys stay, strongly saturated colours lose a little saturation;
//  - vivid: an S-shaped tone curve (64 -> 55, 224 -> 230) with more saturation;
//  - diffusion: a per-channel tone curve that lifts the shadows (64 -> 69) and lowers the
//    brights (224 -> 220), weaker for saturated colours.
// The first and last cells of some channels are pinned to fixed corner values, and the cells of
// a few reference colours are shifted so that those colours map to fixed results; the program
// checks every reference result with the stages' integer evaluation and fails when one is missed.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

namespace {

const int kKnots[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
const double kQ = 4194304.0;  // 2^22

enum Table { Full = 0, Vivid = 1, Diffusion = 2 };
const char* const kNames[3] = {"coeffs_full", "coeffs_vivid", "coeffs_diffusion"};

struct Lattice {
  double v[3][9][9][9];  // channel, iR, iG, iB
};

// Monotone cubic through (x, y) points (Fritsch-Carlson slopes).
struct Curve {
  std::vector<double> x, y, m;
  Curve(std::vector<double> xs, std::vector<double> ys) : x(xs), y(ys), m(xs.size()) {
    const size_t n = x.size();
    std::vector<double> d(n - 1);
    for (size_t i = 0; i + 1 < n; ++i) d[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    for (size_t i = 1; i + 1 < n; ++i) m[i] = d[i - 1] * d[i] <= 0 ? 0 : (d[i - 1] + d[i]) / 2;
  }
  double operator()(double v) const {
    size_t i = 0;
    while (i + 2 < x.size() && v > x[i + 1]) ++i;
    const double h = x[i + 1] - x[i], t = (v - x[i]) / h;
    const double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * y[i] + (t3 - 2 * t2 + t) * h * m[i] +
           (-2 * t3 + 3 * t2) * y[i + 1] + (t3 - t2) * h * m[i + 1];
  }
};

const Curve kVividCurve({0, 32, 64, 96, 128, 160, 192, 224, 255},
                        {0, 25, 55, 90, 127, 164, 199, 230, 255});
const Curve kDiffusionCurve({0, 32, 64, 96, 128, 160, 192, 224, 255},
                            {0, 37, 69, 99, 127, 157, 190, 220, 255});

double Clamp255(double v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

void Base(Table t, double R, double G, double B, double out[3]) {
  const double in[3] = {R, G, B};
  const double mx = std::max(R, std::max(G, B)), mn = std::min(R, std::min(G, B));
  const double sat = mx > 0 ? (mx - mn) / 255.0 : 0.0;
  const double L = (R + G + B) / 3.0;
  for (int c = 0; c < 3; ++c) {
    double v;
    if (t == Full) {
      v = L + (in[c] - L) * (1.0 - 0.12 * sat);
    } else if (t == Vivid) {
      const double cl = kVividCurve(L);
      v = cl + 1.15 * (kVividCurve(in[c]) - cl);
    } else {
      v = in[c] + (kDiffusionCurve(in[c]) - in[c]) * (1.0 - 0.6 * sat);
    }
    out[c] = Clamp255(v);
  }
}

// Corner values pinned for the first cell (knots 0 and 32) and the last cell (224 and 255), as
// eight values indexed by (r, g, b) corner bits: 000, 001, 010, 011, 100, 101, 110, 111.
struct Pin {
  Table table;
  int channel;
  bool last;
  double v[8];
};

const Pin kPins[] = {
    {Full, 0, false, {0, 5, 11, 0, 29, 28, 34, 32}},
    {Full, 1, false, {0, 0, 28, 28, 2, 0, 32, 32}},
    {Full, 2, false, {0, 28, 0, 28, 0, 39, 0, 32}},
    {Full, 0, true, {224, 225, 225, 224, 255, 255, 255, 255}},
    {Full, 1, true, {224, 224, 255, 255, 224, 223, 255, 255}},
    {Full, 2, true, {224, 255, 224, 255, 224, 255, 224, 255}},
    {Vivid, 0, false, {0, 3, 8, 0, 23, 22, 27, 25}},
    {Vivid, 0, true, {230, 231, 231, 230, 255, 255, 255, 255}},
    {Diffusion, 0, false, {0, 0, 0, 0, 37, 37, 37, 36}},
    {Diffusion, 0, true, {220, 219, 219, 219, 255, 255, 255, 255}},
};

bool IsPinned(Table t, int c, int iR, int iG, int iB) {
  for (const Pin& p : kPins) {
    if (p.table != t || p.channel != c) continue;
    const int o = p.last ? 7 : 0;
    if (iR - o >= 0 && iR - o <= 1 && iG - o >= 0 && iG - o <= 1 && iB - o >= 0 && iB - o <= 1)
      return true;
  }
  return false;
}

int CellOf(int v) { return v >= 255 ? 7 : v >> 5; }

// Real-valued coefficients of one cell of one channel.
void CellCoeffs(const Lattice& L, int c, int iR, int iG, int iB, double k[8]) {
  const double hR = kKnots[iR + 1] - kKnots[iR], hG = kKnots[iG + 1] - kKnots[iG],
               hB = kKnots[iB + 1] - kKnots[iB];
  auto V = [&](int a, int b, int d) { return L.v[c][iR + a][iG + b][iB + d]; };
  const double v000 = V(0, 0, 0), v100 = V(1, 0, 0), v010 = V(0, 1, 0), v001 = V(0, 0, 1);
  const double v110 = V(1, 1, 0), v101 = V(1, 0, 1), v011 = V(0, 1, 1), v111 = V(1, 1, 1);
  k[7] = v000;
  k[3] = (v100 - v000) / hR;
  k[5] = (v010 - v000) / hG;
  k[6] = (v001 - v000) / hB;
  k[1] = (v110 - v100 - v010 + v000) / (hR * hG);
  k[2] = (v101 - v100 - v001 + v000) / (hR * hB);
  k[4] = (v011 - v010 - v001 + v000) / (hG * hB);
  k[0] = (v111 - v110 - v101 - v011 + v100 + v010 + v001 - v000) / (hR * hG * hB);
}

double EvalReal(const Lattice& L, int c, int R, int G, int B) {
  const int iR = CellOf(R), iG = CellOf(G), iB = CellOf(B);
  double k[8];
  CellCoeffs(L, c, iR, iG, iB, k);
  const double dR = R - kKnots[iR], dG = G - kKnots[iG], dB = B - kKnots[iB];
  return k[0] * dR * dG * dB + k[1] * dR * dG + k[2] * dR * dB + k[3] * dR + k[4] * dG * dB +
         k[5] * dG + k[6] * dB + k[7];
}

// The stages' integer evaluation (32-bit sum; the generator checks it never overflows).
int EvalInt(const std::vector<int32_t>& q, int c, int R, int G, int B, bool* overflow) {
  const int iR = CellOf(R), iG = CellOf(G), iB = CellOf(B);
  const int m = (iR * 8 + iG) * 8 + iB;
  const int64_t dR = R - kKnots[iR], dG = G - kKnots[iG], dB = B - kKnots[iB];
  const int64_t terms[8] = {dR * dG * dB, dR * dG, dR * dB, dR, dG * dB, dG, dB, 1};
  int64_t sum = 0;
  for (int t = 0; t < 8; ++t) {
    sum += static_cast<int64_t>(q[c * 4096 + m * 8 + t]) * terms[t];
    if (sum > INT32_MAX || sum < INT32_MIN) *overflow = true;
  }
  return static_cast<int>(sum >> 22);
}

struct Check {
  int in[3];
  int out[3][3];  // by table
};

const Check kChecks[] = {
    {{0, 0, 0}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
    {{10, 20, 30}, {{11, 18, 28}, {8, 14, 22}, {11, 22, 34}}},
    {{64, 64, 64}, {{64, 64, 64}, {55, 55, 55}, {69, 69, 69}}},
    {{128, 128, 128}, {{128, 128, 128}, {127, 127, 127}, {127, 127, 127}}},
    {{200, 150, 120}, {{199, 151, 120}, {206, 155, 117}, {197, 144, 114}}},
    {{50, 100, 200}, {{61, 83, 189}, {53, 75, 196}, {49, 99, 200}}},
    {{200, 40, 40}, {{196, 45, 41}, {204, 37, 33}, {200, 40, 40}}},
    {{255, 255, 255}, {{255, 255, 255}, {255, 255, 254}, {254, 254, 254}}},
    {{250, 250, 250}, {{-1, -1, -1}, {-1, -1, -1}, {249, 249, 249}}},
};

void BuildLattice(Table t, Lattice* L) {
  for (int iR = 0; iR < 9; ++iR)
    for (int iG = 0; iG < 9; ++iG)
      for (int iB = 0; iB < 9; ++iB) {
        double out[3];
        Base(t, kKnots[iR], kKnots[iG], kKnots[iB], out);
        for (int c = 0; c < 3; ++c) L->v[c][iR][iG][iB] = out[c];
      }
  // Greys on the knots map exactly.
  const double grey64[3] = {64, 55, 69}, grey128[3] = {128, 127, 127};
  for (int c = 0; c < 3; ++c) {
    L->v[c][2][2][2] = grey64[t];
    L->v[c][4][4][4] = grey128[t];
    L->v[c][0][0][0] = 0;
  }
  // Channels without pinned corners take the pinned red pattern of their table by channel
  // symmetry (the corner bits permuted so that the channel's own axis leads).
  for (const Pin& p : kPins) {
    if (p.table != t || p.channel != 0) continue;
    const int o = p.last ? 7 : 0;
    for (int c = 0; c < 3; ++c) {
      bool pinnedOwn = false;
      for (const Pin& q : kPins)
        if (q.table == t && q.channel == c && q.last == p.last) pinnedOwn = true;
      for (int bits = 0; bits < 8; ++bits) {
        const int r = (bits >> 2) & 1, g = (bits >> 1) & 1, b = bits & 1;
        if (pinnedOwn) continue;
        // For green the roles of the red and green axes swap; for blue those of red and blue.
        int src;
        if (c == 1) src = (g << 2) | (r << 1) | b;
        else src = (b << 2) | (g << 1) | r;
        L->v[c][o + r][o + g][o + b] = p.v[src];
      }
    }
  }
  for (const Pin& p : kPins) {
    if (p.table != t) continue;
    const int o = p.last ? 7 : 0;
    for (int bits = 0; bits < 8; ++bits)
      L->v[p.channel][o + ((bits >> 2) & 1)][o + ((bits >> 1) & 1)][o + (bits & 1)] = p.v[bits];
  }
}

// Moves the evaluation of a reference colour to the middle of its wanted level: the free corners
// of its cell shift together (cell 0 scales its corners, keeping black at 0).
void FitChecks(Table t, Lattice* L) {
  for (int pass = 0; pass < 6; ++pass) {
    for (const Check& ch : kChecks) {
      const int R = ch.in[0], G = ch.in[1], B = ch.in[2];
      const int iR = CellOf(R), iG = CellOf(G), iB = CellOf(B);
      for (int c = 0; c < 3; ++c) {
        const int want = ch.out[t][c];
        if (want < 0) continue;
        const double p = EvalReal(*L, c, R, G, B);
        if (R == 255 && G == 255 && B == 255) continue;  // settled after the rounding
        if (R == 0 && G == 0 && B == 0) continue;        // black is 0 by construction
        if (p >= want + 0.2 && p <= want + 0.8) continue;
        if (IsPinned(t, c, iR, iG, iB)) continue;
        const bool origin = iR == 0 && iG == 0 && iB == 0;
        for (int a = 0; a < 2; ++a)
          for (int b = 0; b < 2; ++b)
            for (int d = 0; d < 2; ++d) {
              double& v = L->v[c][iR + a][iG + b][iB + d];
              if (origin) {
                if (a || b || d) v *= (want + 0.5) / p;
              } else {
                v += want + 0.5 - p;
              }
            }
      }
    }
  }
}

std::vector<int32_t> Quantise(const Lattice& L) {
  std::vector<int32_t> q(12288);
  for (int c = 0; c < 3; ++c)
    for (int iR = 0; iR < 8; ++iR)
      for (int iG = 0; iG < 8; ++iG)
        for (int iB = 0; iB < 8; ++iB) {
          double k[8];
          CellCoeffs(L, c, iR, iG, iB, k);
          const int m = (iR * 8 + iG) * 8 + iB;
          for (int t = 0; t < 8; ++t) q[c * 4096 + m * 8 + t] = static_cast<int32_t>(lround(k[t] * kQ));
        }
  return q;
}

// White (255, 255, 255) lands on the last cell's top corner, where the Q22 rounding of the
// 1/31 steps decides between two levels: move the cell's constant term by the least number of
// units (each 2^-22 of a level) that gives the wanted level.
bool SettleWhite(Table t, std::vector<int32_t>* q) {
  const int m = 511;
  for (int c = 0; c < 3; ++c) {
    const int want = kChecks[7].out[t][c];
    int64_t sum = 0;
    const int64_t terms[8] = {31 * 31 * 31, 31 * 31, 31 * 31, 31, 31 * 31, 31, 31, 1};
    for (int k = 0; k < 8; ++k) sum += static_cast<int64_t>((*q)[c * 4096 + m * 8 + k]) * terms[k];
    const int64_t lo = static_cast<int64_t>(want) << 22, hi = lo + (1 << 22) - 1;
    int64_t change = 0;
    if (sum < lo) change = lo - sum;
    if (sum > hi) change = hi - sum;
    (*q)[c * 4096 + m * 8 + 7] += static_cast<int32_t>(change);
    bool ov = false;
    if (EvalInt(*q, c, 255, 255, 255, &ov) != want) return false;
  }
  return true;
}

bool Verify(Table t, const std::vector<int32_t>& q) {
  bool ok = true, ov = false;
  for (const Check& ch : kChecks)
    for (int c = 0; c < 3; ++c) {
      const int want = ch.out[t][c];
      if (want < 0) continue;
      const int got = EvalInt(q, c, ch.in[0], ch.in[1], ch.in[2], &ov);
      if (got != want) {
        fprintf(stderr, "%s: (%d, %d, %d) channel %d gives %d, wants %d\n", kNames[t], ch.in[0],
                ch.in[1], ch.in[2], c, got, want);
        ok = false;
      }
    }
  for (int R = 0; R < 256; ++R)
    for (int G = 0; G < 256; ++G)
      for (int B = 0; B < 256; ++B)
        for (int c = 0; c < 3; ++c) EvalInt(q, c, R, G, B, &ov);
  if (ov) {
    fprintf(stderr, "%s: a 32-bit sum overflows\n", kNames[t]);
    ok = false;
  }
  return ok;
}

}  // namespace

int main() {
  printf("// Generated by engine/core/tools/ReravidTableGen.cpp; do not edit.\n");
  printf("// Colour-transform coefficient tables: 8 x 8 x 8 cells, Q22 coefficients.\n");
  printf("#include \"core/ColourFidelity.h\"\n\n");
  bool ok = true;
  for (int t = 0; t < 3; ++t) {
    static Lattice L;
    BuildLattice(static_cast<Table>(t), &L);
    FitChecks(static_cast<Table>(t), &L);
    std::vector<int32_t> q = Quantise(L);
    if (!SettleWhite(static_cast<Table>(t), &q)) {
      fprintf(stderr, "%s: white cannot be settled\n", kNames[t]);
      ok = false;
    }
    ok = Verify(static_cast<Table>(t), q) && ok;
    printf("const s_ReravidCoeffs %s = {\n  1, 8, 8, 8,\n", kNames[t]);
    for (int a = 0; a < 3; ++a) printf("  {0, 32, 64, 96, 128, 160, 192, 224, 255},\n");
    printf("  0,\n  {");
    for (int i = 0; i < 12288; ++i) printf("%s%d,", i % 10 == 0 ? "\n   " : " ", q[i]);
    printf("\n  }};\n\n");
  }
  return ok ? 0 : 1;
}

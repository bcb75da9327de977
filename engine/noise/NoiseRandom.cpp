#include "noise/NoiseRandom.h"

NoiseRandom::NoiseRandom(uint32_t seed) {
  // 344 warm-up values of r[i] = r[i-31] + r[i-3] (mod 2^32) after a Lehmer start; only the
  // last 34 are ever needed, kept in a ring.
  int64_t r[34];
  r[0] = seed == 0 ? 1 : seed;
  for (int i = 1; i < 31; ++i) {
    int64_t v = (16807 * r[i - 1]) % 2147483647;
    if (v < 0) v += 2147483647;
    r[i] = v;
  }
  for (int i = 31; i < 34; ++i) r[i] = r[i - 31];
  for (int i = 0; i < 34; ++i) state_[i] = static_cast<uint32_t>(r[i]);
  index_ = 0;
  for (int i = 34; i < 344; ++i) next();
}

int32_t NoiseRandom::next() {
  // state_[index_] is r[i-34]; r[i-31] and r[i-3] sit 3 and 31 places further on.
  uint32_t v = state_[(index_ + 3) % 34] + state_[(index_ + 31) % 34];
  state_[index_] = v;
  index_ = (index_ + 1) % 34;
  return static_cast<int32_t>(v >> 1);
}

void FillNoiseDitherTables(uint8_t* dither16, uint8_t* dither32) {
  NoiseRandom random(1);
  for (int i = 0; i < 65536; ++i) {
    int32_t first = random.next();
    int32_t second = random.next();
    if (dither16) dither16[i] = static_cast<uint8_t>(first & 15);
    dither32[i] = static_cast<uint8_t>(second & 31);
  }
}

// The pseudo-random stream behind the noise code's dither tables: the additive-feedback sequence
// of the C library's rand() after srand(seed), reproduced by a private object so that every call
// owns its stream (concurrent analyses and removal bands never disturb each other) and the
// tables are the same on every machine.
#pragma once

#include <stdint.h>

class NoiseRandom {
 public:
  explicit NoiseRandom(uint32_t seed = 1);
  // Next value 0..2^31 - 1.
  int32_t next();

 private:
  uint32_t state_[34];
  int index_ = 0;  // position of the oldest of the last 34 values
};

// 65536 dither entries: for each, two draws; dither16 gets the first draw's low four bits (when
// not null), dither32 the second draw's low five bits. Seeded with 1.
void FillNoiseDitherTables(uint8_t* dither16, uint8_t* dither32);

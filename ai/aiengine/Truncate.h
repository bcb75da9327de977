// Truncation toward zero of model output into int32. Network outputs are not trusted to stay in
// range: out-of-range values saturate and NaN reads 0 instead of being undefined behaviour.
#ifndef LUMIVO_AI_TRUNCATE_H
#define LUMIVO_AI_TRUNCATE_H

#include <cmath>
#include <cstdint>

namespace lmvai {

inline int32_t truncateToInt(double value)
{
  if (std::isnan(value))
    return 0;
  if (value >= 2147483647.0)
    return INT32_MAX;
  if (value <= -2147483648.0)
    return INT32_MIN;
  return static_cast<int32_t>(value);
}

} // namespace lmvai

#endif

// A caller's output buffer followed by guard bytes: what the library writes past the buffer
// shows in the guard.
#ifndef LUMIVO_AI_TESTS_GUARDEDBUFFER_H
#define LUMIVO_AI_TESTS_GUARDEDBUFFER_H

#include <cstddef>
#include <vector>

namespace testmodels {

class GuardedBuffer {
public:
  explicit GuardedBuffer(size_t bytes) : m_size(bytes), m_bytes(bytes + kGuard, kPattern) {}
  int* ints() { return reinterpret_cast<int*>(m_bytes.data()); }
  float* floats() { return reinterpret_cast<float*>(m_bytes.data()); }
  unsigned char* bytes() { return m_bytes.data(); }
  bool intact() const
  {
    for (size_t i = m_size; i < m_bytes.size(); ++i) {
      if (m_bytes[i] != kPattern)
        return false;
    }
    return true;
  }

private:
  static constexpr size_t kGuard = 4096;
  static constexpr unsigned char kPattern = 0xA5;
  size_t m_size;
  std::vector<unsigned char> m_bytes;
};

} // namespace testmodels

#endif

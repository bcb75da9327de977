// Bytes with a page that may not be touched on either side, placed so that they end exactly at
// the upper guard (or start exactly at the lower one): a kernel that reads or writes a single byte
// past its pixels there stops the test with a fault instead of passing by luck.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

class GuardedBytes {
 public:
  enum Edge { kEndAtGuard, kStartAtGuard };

  // A copy of `bytes` against the guard of `edge`.
  GuardedBytes(const std::vector<uint8_t>& bytes, Edge edge) : size_(bytes.size()) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t inner = (size_ + page - 1) / page * page;
    mapped_ = inner + 2 * page;
    void* at = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) {
      mapped_ = 0;
      return;
    }
    map_ = static_cast<uint8_t*>(at);
    if (mprotect(map_, page, PROT_NONE) != 0 || mprotect(map_ + page + inner, page, PROT_NONE) != 0) return;
    data_ = map_ + page + (edge == kEndAtGuard ? inner - size_ : 0);
    if (size_) memcpy(data_, bytes.data(), size_);
  }
  ~GuardedBytes() {
    if (map_) munmap(map_, mapped_);
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  // Null when the pages could not be had or guarded.
  uint8_t* data() const { return data_; }
  std::vector<uint8_t> bytes() const { return data_ ? std::vector<uint8_t>(data_, data_ + size_) : std::vector<uint8_t>(); }

 private:
  size_t size_;
  size_t mapped_ = 0;
  uint8_t* map_ = nullptr;
  uint8_t* data_ = nullptr;
};

/*
 * Cleans and reshapes 8-bit maps by spreading values between neighbouring pixels. The neighbour
 * loops run on copies with a one-pixel border, so they reach neighbours by plain index offsets
 * without range tests. Reconstruction sweeps the marker forward, then backward, and the backward
 * sweep queues the pixels that can still raise a neighbour; draining that queue finishes the job,
 * so the order of the three passes matters. Hole filling is a reconstruction on inverted values,
 * and area opening erases small components from the index lists of the component search.
 */
#include "imaging/Morphology.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

int clampIndex(int v, int n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); }

// Neighbour offsets in a padded buffer of width pw: before p in raster order, after p, all.
struct Offsets {
  int before[4];
  int after[4];
  int all[8];
  // With connectivity 4 the tail of each table stays 0, which would point a pixel at itself, so
  // loops must stop at these counts.
  int countHalf;
  int countAll;
};

// pw is the padded width, not the map's: a map 4 wide with a border of 1 gives 6, so up is -6 and
// lower right is +7.
Offsets offsetsFor(int pw, int connectivity) {
  Offsets o{};
  if (connectivity == 8) {
    int b[4] = {-pw - 1, -pw, -pw + 1, -1};
    int a[4] = {pw - 1, pw, pw + 1, 1};
    int all[8] = {-pw - 1, -pw, -pw + 1, -1, 1, pw - 1, pw, pw + 1};
    std::memcpy(o.before, b, sizeof b);
    std::memcpy(o.after, a, sizeof a);
    std::memcpy(o.all, all, sizeof all);
    o.countHalf = 4;
    o.countAll = 8;
  } else {
    int b[2] = {-pw, -1};
    int a[2] = {pw, 1};
    int all[4] = {-pw, -1, 1, pw};
    std::memcpy(o.before, b, sizeof b);
    std::memcpy(o.after, a, sizeof a);
    std::memcpy(o.all, all, sizeof all);
    o.countHalf = 2;
    o.countAll = 4;
  }
  return o;
}

}  // namespace

uint8_t* create_padded(const uint8_t* map, int width, int height, int fill, int p, bool mirror,
                       int* paddedWidth) {
  int pw = width + 2 * p, ph = height + 2 * p;
  if (paddedWidth) *paddedWidth = pw;
  size_t bytes = static_cast<size_t>(pw) * static_cast<size_t>(ph);
  // malloc(0) may return null, which callers would take for lack of memory.
  uint8_t* out = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
  if (!out) return nullptr;
  std::memset(out, fill & 0xff, bytes);
  for (int r = 0; r < height; ++r)
    std::memcpy(out + static_cast<size_t>(p + r) * pw + p, map + static_cast<size_t>(r) * width, width);
  if (!mirror || p == 0) return out;
  for (int r = 0; r < height; ++r) {
    uint8_t* row = out + static_cast<size_t>(p + r) * pw + p;  // image column 0
    const uint8_t* src = map + static_cast<size_t>(r) * width;
    for (int k = 1; k <= p; ++k) {
      // Columns mirror about the edge pixel without repeating it: with width 5 and p = 2, the left
      // border reads columns 2, 1 and the right border 3, 2.
      row[-k] = src[clampIndex(k, width)];
      row[width - 1 + k] = src[clampIndex(width - 1 - k, width)];
    }
  }
  // Rows repeat the edge row: the first border row above copies image row 0, the next one row 1.
  // Whole padded rows are copied, so the side columns must be filled first for the corners to come
  // out mirrored too.
  for (int k = 1; k <= p; ++k) {
    int top = clampIndex(k - 1, height), bottom = clampIndex(height - k, height);
    std::memcpy(out + static_cast<size_t>(p - k) * pw, out + static_cast<size_t>(p + top) * pw, pw);
    std::memcpy(out + static_cast<size_t>(p + height - 1 + k) * pw,
                out + static_cast<size_t>(p + bottom) * pw, pw);
  }
  return out;
}

void unpad(uint8_t* destination, const uint8_t* padded, int width, int height, int p) {
  int pw = width + 2 * p;
  for (int r = 0; r < height; ++r)
    std::memcpy(destination + static_cast<size_t>(r) * width,
                padded + static_cast<size_t>(p + r) * pw + p, width);
}

void imcomplement(uint8_t* buffer, int64_t count) {
  for (int64_t i = 0; i < count; ++i) buffer[i] = static_cast<uint8_t>(255 - buffer[i]);
}

void set_nonborder_pixels_to_0(uint8_t* map, int width, int height) {
  // Narrower rows have no inner columns, and at width 1 the length width - 2 would turn into a
  // huge size.
  if (width < 3) return;
  for (int r = 0; r < height; ++r) std::memset(map + static_cast<size_t>(r) * width + 1, 0, width - 2);
}

// Works in place, so a value raised earlier in the sweep is carried on by the pixels after it. The
// cap by the mask also leaves every inner marker sample at or below its mask, which the later
// passes rely on.
void scan_raster_order(uint8_t* marker, const uint8_t* mask, int width, int height, int connectivity) {
  int pw = width + 2;
  Offsets o = offsetsFor(pw, connectivity);
  for (int r = 1; r <= height; ++r)
    for (int c = 1; c <= width; ++c) {
      int p = r * pw + c;
      uint8_t v = marker[p];
      for (int k = 0; k < o.countHalf; ++k) v = std::max(v, marker[p + o.before[k]]);
      marker[p] = std::min(v, mask[p]);
    }
}

PropagationQueue scan_antiraster_order(uint8_t* marker, const uint8_t* mask, int width, int height,
                                       int connectivity) {
  int pw = width + 2;
  Offsets o = offsetsFor(pw, connectivity);
  PropagationQueue queue;
  for (int r = height; r >= 1; --r)
    for (int c = width; c >= 1; --c) {
      int p = r * pw + c;
      uint8_t v = marker[p];
      for (int k = 0; k < o.countHalf; ++k) v = std::max(v, marker[p + o.after[k]]);
      v = std::min(v, mask[p]);
      marker[p] = v;
      for (int k = 0; k < o.countHalf; ++k) {
        int q = p + o.after[k];
        // The neighbour was swept before p and can still rise, so p must be revisited. A pixel may
        // be queued once per such neighbour; the repeats find nothing left to raise.
        if (marker[q] < v && marker[q] < mask[q]) queue.push_back(p);
      }
    }
  return queue;
}

void propagation_check(uint8_t value, uint8_t* markerNeighbour, uint8_t maskNeighbour,
                       int32_t neighbourIndex, PropagationQueue& queue) {
  // As the marker never exceeds the mask here, unequal means there is still room. With value 200,
  // a neighbour at 50 under mask 120 becomes 120 and is queued. Border samples are 0 in both
  // buffers, so they never enter the queue and offsets stay inside the buffer.
  if (*markerNeighbour < value && maskNeighbour != *markerNeighbour) {
    *markerNeighbour = std::min(value, maskNeighbour);
    queue.push_back(neighbourIndex);
  }
}

// Ends because a pixel is queued here only after its marker has strictly risen, and the mask
// bounds that rise.
void propagation_step(uint8_t* marker, const uint8_t* mask, int width, int height,
                      PropagationQueue& queue, int connectivity) {
  Offsets o = offsetsFor(width + 2, connectivity);
  while (!queue.empty()) {
    int32_t p = queue.front();
    queue.pop_front();
    for (int k = 0; k < o.countAll; ++k) {
      int32_t q = p + o.all[k];
      propagation_check(marker[p], &marker[q], mask[q], q, queue);
    }
  }
}

bool imreconstruct(uint8_t* output, const uint8_t* marker, const uint8_t* mask, int width,
                   int height, int connectivity) {
  int pw = 0;
  uint8_t* J = create_padded(marker, width, height, 0, 1, false, &pw);
  uint8_t* I = create_padded(mask, width, height, 0, 1, false, &pw);
  if (!J || !I) {
    std::free(J);
    std::free(I);
    return false;
  }
  bool ok = true;
  // The buffers come from malloc, so an exception leaving this function would leak them. The
  // output is written last, after the queue has done all its growing.
  try {
    scan_raster_order(J, I, width, height, connectivity);
    PropagationQueue queue = scan_antiraster_order(J, I, width, height, connectivity);
    propagation_step(J, I, width, height, queue, connectivity);
    unpad(output, J, width, height, 1);
  } catch (const std::bad_alloc&) {
    ok = false;  // the queue could not grow; the output keeps its contents
  }
  std::free(J);
  std::free(I);
  return ok;
}

// Inverting turns dark holes into peaks that a flood from the side columns cannot climb. A hole of
// 10 inside a ring of 200 on a field of 50 becomes 245 inside 55 on 205; the flood passes the ring
// at 55, so the hole ends at 55, which inverts back to 200.
void imfill_grey(uint8_t* map, int width, int height, int connectivity, bool complement) {
  int64_t n = static_cast<int64_t>(width) * height;
  if (n <= 0) return;
  if (complement) imcomplement(map, n);
  std::vector<uint8_t> mask, marker;
  try {
    mask.assign(map, map + n);
    imcomplement(mask.data(), n);
    marker = mask;
  } catch (const std::bad_alloc&) {
    if (complement) imcomplement(map, n);  // leave the map as it came
    return;
  }
  // Only the side columns seed the flood, so a dark region touching just the top or bottom row is
  // filled as well. Below width 3 the marker equals the mask and the map comes out unchanged.
  set_nonborder_pixels_to_0(marker.data(), width, height);
  if (!imreconstruct(map, marker.data(), mask.data(), width, height, connectivity == 4 ? 4 : 8)) {
    if (complement) imcomplement(map, n);
    return;
  }
  imcomplement(map, n);
  if (complement) imcomplement(map, n);
}

// Expects samples of 0 and 255 only: another value starts a component of its own but is never
// gathered from a neighbour.
std::optional<ComponentList> connected_components(const uint8_t* map, int width, int height,
                                                  int connectivity, bool objectFlag) {
  uint8_t background = objectFlag ? 0 : 255;
  uint8_t object = objectFlag ? 255 : 0;
  int pw = 0;
  uint8_t* P = create_padded(map, width, height, background, 1, false, &pw);
  if (!P) return std::nullopt;
  // Breadth-first order: upper-left, up, upper-right, left, right, lower-left, down, lower-right.
  const int all8[8] = {-pw - 1, -pw, -pw + 1, -1, 1, pw - 1, pw, pw + 1};
  const int all4[4] = {-pw, -1, 1, pw};
  const int* nb = connectivity == 4 ? all4 : all8;
  int nbCount = connectivity == 4 ? 4 : 8;
  std::optional<ComponentList> result;
  try {
    ComponentList list;
    int64_t total = static_cast<int64_t>(pw) * (height + 2);
    for (int64_t i = 0; i < total; ++i) {
      if (P[i] == background) continue;
      P[i] = background;
      std::vector<int32_t> comp;
      comp.push_back(static_cast<int32_t>(i));
      // The list doubles as the queue. It is walked by index because push_back may move its
      // storage.
      for (size_t head = 0; head < comp.size(); ++head) {
        int32_t p = comp[head];
        for (int k = 0; k < nbCount; ++k) {
          int32_t q = p + nb[k];
          if (P[q] == object) {
            // Cleared when queued, not when visited, so no pixel is listed twice.
            P[q] = background;
            comp.push_back(q);
          }
        }
      }
      // Back to map indices: with width 4 and pw 6, padded index 15 is row 1, column 2, giving 6.
      for (int32_t& idx : comp) idx = (idx / pw - 1) * width + (idx % pw - 1);
      list.push_back(std::move(comp));
    }
    result = std::move(list);
  } catch (const std::bad_alloc&) {
    result.reset();
  }
  std::free(P);
  return result;
}

void bwareaopen_grey(uint8_t* map, int width, int height, double area, int connectivity,
                     bool objectFlag) {
  // An area of 50 on a 1000 x 800 map gives 4000 pixels; a component of exactly 4000 stays. A
  // limit below one pixel truncates to 0 and nothing is removed.
  int64_t minimum = static_cast<int64_t>((area / 10000.0) * width * height);
  if (minimum <= 0) return;
  std::optional<ComponentList> comps = connected_components(map, width, height, connectivity, objectFlag);
  if (!comps) return;
  uint8_t background = objectFlag ? 0 : 255;
  for (const auto& comp : *comps)
    if (static_cast<int64_t>(comp.size()) < minimum)
      for (int32_t idx : comp) map[idx] = background;
}

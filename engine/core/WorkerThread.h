// Small shared pieces of the tone and colour core: the processor count, the engine's worker
// thread class, and the 16-pixel planar vector loads and stores of the exposure and fidelity
// stages.
#pragma once

#include <pthread.h>
#include <stdint.h>

class WorkerThread;

// A unit of work run by a WorkerThread.
class ThreadTask {
 public:
  virtual ~ThreadTask() = default;
  virtual void Run() = 0;
  WorkerThread* m_owner = nullptr;
};

// A thread that runs one task once after Start, or leaves when cancelled first. The engine's
// own stages use plain threads; this class belongs to the engine's interface.
class WorkerThread {
 public:
  explicit WorkerThread(bool startImmediately);
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Logical processors (sysconf); 1 when the query fails. Tests inject a value.
  static int32_t NumCores();
  // A value > 0 replaces the system's count, 0 restores it, -1 makes the query fail. For tests.
  static void SetNumCoresOverride(int32_t count);

  void Start();
  void CancelWork();
  void Exit();
  void SetTask(ThreadTask* task);
  void WaitFinish();
  int32_t WaitExit();
  int32_t Run();
  static void* Runner(void* self);

  bool created() const { return m_created; }
  int32_t number() const { return m_number; }

  static int32_t s_nums;

 private:
  // Flags are guarded by m_mutex; the thread waits on m_cond instead of spinning.
  uint8_t m_start = 0;
  uint8_t m_done = 0;
  uint8_t m_exit = 0;
  uint8_t m_running = 0;
  int32_t m_number = 0;
  pthread_t m_thread{};
  ThreadTask* m_task = nullptr;
  bool m_created = false;
  bool m_joined = false;
  pthread_mutex_t m_mutex;
  pthread_cond_t m_cond;
};

void WaitIdle();

// Planar vector: 8 lanes of 32-bit integers. A 16-pixel group of one channel is two vectors;
// lanes 0-3 hold the group's pixels 4-7 (12-15), lanes 4-7 pixels 0-3 (8-11). Loads and stores
// use the same arrangement, so lane-wise arithmetic needs no reordering.
struct PlanarVector {
  int32_t lane[8];
};

// Lane index of pixel p (0..7) of a half group.
inline int PlanarLaneOfPixel(int p) { return p < 4 ? p + 4 : p - 4; }

// With swap set, A receives byte 2 and C byte 0 of each pixel (callers set it for blue-first
// pixels so that A is always red).
void Load3Channel8BitPlanarVectorFromInterleavedData(const uint8_t* row, int32_t offset,
    PlanarVector* A0, PlanarVector* A1, PlanarVector* B0, PlanarVector* B1, PlanarVector* C0,
    PlanarVector* C1, bool swap);
void Load4Channel8BitPlanarVectorFromInterleavedData(const uint8_t* row, int32_t offset,
    PlanarVector* A0, PlanarVector* A1, PlanarVector* B0, PlanarVector* B1, PlanarVector* C0,
    PlanarVector* C1, PlanarVector* D0, PlanarVector* D1, bool swap);
// Each lane is saturated to 0..65535, then read as signed 16 bits and saturated to 0..255
// (so -5 gives 0, 300 gives 255, 32768 and above give 0).
void Save3Channel8BitPlanarVectorFromInterleavedData(uint8_t* row, int32_t offset,
    const PlanarVector& A0, const PlanarVector& A1, const PlanarVector& B0, const PlanarVector& B1,
    const PlanarVector& C0, const PlanarVector& C1, bool swap);
void Save4Channel8BitPlanarVectorFromInterleavedData(uint8_t* row, int32_t offset,
    const PlanarVector& A0, const PlanarVector& A1, const PlanarVector& B0, const PlanarVector& B1,
    const PlanarVector& C0, const PlanarVector& C1, const PlanarVector& D0, const PlanarVector& D1,
    bool swap);
// The saturation of the stores for one lane value.
uint8_t SaturateLaneToByte(int32_t v);

// Sum((i + 1) * h[i]) / Sum(h[i]) over i < count, the weighted sum in single precision. A count
// of 0 or less, or an empty histogram, gives 0 / 0 (not a number).
float CalcWeightedAvg(const uint64_t* histogram, int32_t count);
float CalcWeightedAvg(const int64_t* histogram, int32_t count);

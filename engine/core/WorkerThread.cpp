/*
 * Runs one task per thread object, and holds pixel and histogram helpers. The thread is created in
 * the constructor and blocks in Runner until the start flag is set; Run then executes the task at
 * most once and the thread ends. The usual order is SetTask, Start, WaitFinish, and the destructor
 * joins whatever has not been joined. The state flags are guarded by m_mutex, apart from m_joined
 * and m_created, which the controlling side uses to avoid a bad join. The helpers move sixteen
 * interleaved pixels to and from planar lanes and average histograms.
 */
#include "core/WorkerThread.h"

#include <math.h>
#include <unistd.h>

#include <atomic>

#include "range/BandWorkers.h"

namespace {

// 0 asks the system, a positive value replaces the core count, and a negative one makes NumCores
// answer 1.
std::atomic<int32_t> g_coresOverride{0};

}  // namespace

int32_t WorkerThread::s_nums = 0;

int32_t WorkerThread::NumCores() {
  const int32_t injected = g_coresOverride.load();
  if (injected > 0) return injected;
  if (injected < 0) return 1;  // both system queries failed
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n <= 0) n = sysconf(_SC_NPROCESSORS_CONF);
  return n > 0 ? static_cast<int32_t>(n) : 1;
}

void WorkerThread::SetNumCoresOverride(int32_t count) { g_coresOverride.store(count); }

// The mutex, condition and start flag must be ready before the thread is created, since Runner
// uses them at once. With startImmediately the thread may reach Run before SetTask and end without
// work, so pass false when a task is to follow.
WorkerThread::WorkerThread(bool startImmediately) {
  pthread_mutex_init(&m_mutex, nullptr);
  pthread_cond_init(&m_cond, nullptr);
  m_start = startImmediately ? 1 : 0;
  m_number = s_nums++;
  m_created = LmvCreateThread(&m_thread, &WorkerThread::Runner, this) == 0;
}

WorkerThread::~WorkerThread() {
  // A waiting thread must not outlive the object whose flags it reads, so the destructor waits
  // for it to leave (it never runs a task once done is set).
  pthread_mutex_lock(&m_mutex);
  m_exit = m_done = m_start = 1;
  pthread_cond_broadcast(&m_cond);
  pthread_mutex_unlock(&m_mutex);
  // A task already under way is waited for, not interrupted. Joining the same thread twice is
  // undefined, hence m_joined.
  if (m_created && !m_joined) pthread_join(m_thread, nullptr);
  pthread_cond_destroy(&m_cond);
  pthread_mutex_destroy(&m_mutex);
}

// Setting the flag under the mutex means the wake-up cannot fall between Runner's check and its
// wait. The thread runs once, so a second call starts nothing.
void WorkerThread::Start() {
  pthread_mutex_lock(&m_mutex);
  m_start = 1;
  pthread_cond_broadcast(&m_cond);
  pthread_mutex_unlock(&m_mutex);
}

// Takes effect only if Run has not yet tested the flag. It neither stops a running task nor wakes
// a thread still waiting for Start.
void WorkerThread::CancelWork() {
  pthread_mutex_lock(&m_mutex);
  m_done = 1;
  pthread_mutex_unlock(&m_mutex);
}

// Wakes nobody; afterwards WaitFinish returns without joining, which leaves the join to WaitExit
// or the destructor.
void WorkerThread::Exit() {
  pthread_mutex_lock(&m_mutex);
  m_done = m_exit = 1;
  pthread_mutex_unlock(&m_mutex);
}

// Keeps both directions of the link in step by detaching the previous task first. Run uses the
// pointer after dropping the lock, so a task must stay alive until its run has ended.
void WorkerThread::SetTask(ThreadTask* task) {
  pthread_mutex_lock(&m_mutex);
  if (m_task) m_task->m_owner = nullptr;
  if (task) task->m_owner = this;
  m_task = task;
  pthread_mutex_unlock(&m_mutex);
}

// Start must have been called, or the join waits for a thread that is itself still waiting. The
// lock is released before joining because the worker needs it to finish.
void WorkerThread::WaitFinish() {
  pthread_mutex_lock(&m_mutex);
  const bool exiting = m_exit != 0;
  pthread_mutex_unlock(&m_mutex);
  if (!exiting && m_created && !m_joined) {
    pthread_join(m_thread, nullptr);
    m_joined = true;
  }
}

// Releases a thread that never started, without running its task, or waits for the current task.
// Returns -1 if no thread was created, 0 if already joined, else the join status.
int32_t WorkerThread::WaitExit() {
  pthread_mutex_lock(&m_mutex);
  m_done = m_exit = m_start = 1;
  pthread_cond_broadcast(&m_cond);
  pthread_mutex_unlock(&m_mutex);
  if (!m_created) return -1;
  if (m_joined) return 0;
  const int status = pthread_join(m_thread, nullptr);
  m_joined = true;
  return status;
}

int32_t WorkerThread::Run() {
  pthread_mutex_lock(&m_mutex);
  while (!m_done && !m_exit) {
    // The lock is dropped around the task so that other threads can set flags meanwhile; m_done
    // then ends the loop after one pass.
    ThreadTask* task = m_task;
    pthread_mutex_unlock(&m_mutex);
    if (task) task->Run();
    pthread_mutex_lock(&m_mutex);
    m_done = 1;
  }
  pthread_mutex_unlock(&m_mutex);
  return 0;
}

void* WorkerThread::Runner(void* self) {
  WorkerThread* t = static_cast<WorkerThread*>(self);
  // The wait sits in a loop because a condition variable may wake without a signal.
  pthread_mutex_lock(&t->m_mutex);
  while (!t->m_start) pthread_cond_wait(&t->m_cond, &t->m_mutex);
  t->m_running = 1;
  pthread_mutex_unlock(&t->m_mutex);
  t->Run();
  return nullptr;
}

void WaitIdle() {}

// Values from 32768 up turn negative as int16_t and give 0, not 255: 300 gives 255, but 40000
// becomes -25536 and gives 0.
uint8_t SaturateLaneToByte(int32_t v) {
  int32_t u = v < 0 ? 0 : (v > 65535 ? 65535 : v);
  const int16_t s = static_cast<int16_t>(static_cast<uint16_t>(u));
  return static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
}

namespace {

// Reads 16 * N bytes from a byte offset, pixels 0..7 into the first vector of each channel and
// 8..15 into the second. swap exchanges the first and third channels. The fourth row of out is
// null for N = 3 and is not touched then.
template <int N>
void LoadN(const uint8_t* row, int32_t offset, PlanarVector* out[4][2], bool swap) {
  const uint8_t* p = row + offset;
  for (int px = 0; px < 16; ++px) {
    const int half = px / 8;
    const int lane = PlanarLaneOfPixel(px % 8);
    const uint8_t* q = p + px * N;
    out[0][half]->lane[lane] = q[swap ? 2 : 0];
    out[1][half]->lane[lane] = q[1];
    out[2][half]->lane[lane] = q[swap ? 0 : 2];
    if (N == 4) out[3][half]->lane[lane] = q[3];
  }
}

// Inverse of LoadN; it must use the same lane mapping, or pixels would change places within each
// group of eight.
template <int N>
void SaveN(uint8_t* row, int32_t offset, const PlanarVector* in[4][2], bool swap) {
  uint8_t* p = row + offset;
  for (int px = 0; px < 16; ++px) {
    const int half = px / 8;
    const int lane = PlanarLaneOfPixel(px % 8);
    uint8_t* q = p + px * N;
    q[swap ? 2 : 0] = SaturateLaneToByte(in[0][half]->lane[lane]);
    q[1] = SaturateLaneToByte(in[1][half]->lane[lane]);
    q[swap ? 0 : 2] = SaturateLaneToByte(in[2][half]->lane[lane]);
    if (N == 4) q[3] = SaturateLaneToByte(in[3][half]->lane[lane]);
  }
}

}  // namespace

void Load3Channel8BitPlanarVectorFromInterleavedData(const uint8_t* row, int32_t offset,
    PlanarVector* A0, PlanarVector* A1, PlanarVector* B0, PlanarVector* B1, PlanarVector* C0,
    PlanarVector* C1, bool swap) {
  PlanarVector* out[4][2] = {{A0, A1}, {B0, B1}, {C0, C1}, {nullptr, nullptr}};
  LoadN<3>(row, offset, out, swap);
}

void Load4Channel8BitPlanarVectorFromInterleavedData(const uint8_t* row, int32_t offset,
    PlanarVector* A0, PlanarVector* A1, PlanarVector* B0, PlanarVector* B1, PlanarVector* C0,
    PlanarVector* C1, PlanarVector* D0, PlanarVector* D1, bool swap) {
  PlanarVector* out[4][2] = {{A0, A1}, {B0, B1}, {C0, C1}, {D0, D1}};
  LoadN<4>(row, offset, out, swap);
}

void Save3Channel8BitPlanarVectorFromInterleavedData(uint8_t* row, int32_t offset,
    const PlanarVector& A0, const PlanarVector& A1, const PlanarVector& B0, const PlanarVector& B1,
    const PlanarVector& C0, const PlanarVector& C1, bool swap) {
  const PlanarVector* in[4][2] = {{&A0, &A1}, {&B0, &B1}, {&C0, &C1}, {nullptr, nullptr}};
  SaveN<3>(row, offset, in, swap);
}

void Save4Channel8BitPlanarVectorFromInterleavedData(uint8_t* row, int32_t offset,
    const PlanarVector& A0, const PlanarVector& A1, const PlanarVector& B0, const PlanarVector& B1,
    const PlanarVector& C0, const PlanarVector& C1, const PlanarVector& D0, const PlanarVector& D1,
    bool swap) {
  const PlanarVector* in[4][2] = {{&A0, &A1}, {&B0, &B1}, {&C0, &C1}, {&D0, &D1}};
  SaveN<4>(row, offset, in, swap);
}

namespace {

// Bins are weighted from 1, not 0, so the mean is one above the bin index: counts 0, 2, 2 give (4
// + 6) / 4 = 2.5.
template <typename T>
float WeightedAvg(const T* h, int32_t count) {
  float sum = 0.0f;
  uint64_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    sum += static_cast<float>(i + 1) * static_cast<float>(h[i]);
    total += static_cast<uint64_t>(h[i]);
  }
  // An empty histogram gives 0 / 0, which callers test for.
  return sum / static_cast<float>(total);
}

}  // namespace

float CalcWeightedAvg(const uint64_t* histogram, int32_t count) {
  return WeightedAvg(histogram, count);
}

float CalcWeightedAvg(const int64_t* histogram, int32_t count) {
  return WeightedAvg(histogram, count);
}

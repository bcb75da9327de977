/*
 * Runs a stage's bands side by side and reduces their result codes to one. runBands hands each
 * record to launchWorker, which goes through the replaceable g_create, then joins the threads and
 * only afterwards reads the results. A single band runs on the calling thread.
 */
#include "range/BandWorkers.h"

#include <vector>

namespace {

int DefaultCreate(pthread_t* thread, void* (*body)(void*), void* arg) {
  return pthread_create(thread, nullptr, body, arg);
}

LMVThreadCreateFunc g_create = DefaultCreate;

}  // namespace

int LmvCreateThread(pthread_t* thread, void* (*body)(void*), void* arg) {
  return g_create(thread, body, arg);
}

// Null restores pthread_create. g_create has no lock, so swap it only while no other thread is
// launching.
void LmvSetThreadCreateFunction(LMVThreadCreateFunc func) {
  g_create = func ? func : DefaultCreate;
}

int32_t launchWorker(LMVWorkerFunc worker, void* bandRecord, pthread_t* slot, bool threaded) {
  if (!threaded) {
    worker(bandRecord);
    return 0;
  }
  // On -2 the worker has not run and the slot must not be joined.
  if (LmvCreateThread(slot, worker, bandRecord) != 0) return -2;
  return 0;
}

int32_t joinAllWorkers(pthread_t* slots, const int32_t* results, int32_t count, bool threaded) {
  if (!threaded) return 0;
  // Every one of the count slots must hold a created thread here.
  for (int32_t i = 0; i < count; ++i) pthread_join(slots[i], nullptr);
  for (int32_t i = 0; i < count; ++i)
    if (results[i] != 0) return results[i];
  return 0;
}

int32_t runBands(LMVWorkerFunc worker, void* bandRecords, size_t recordSize, pthread_t* slots,
                 const int32_t* results, int32_t count) {
  const bool threaded = count > 1;
  uint8_t* records = static_cast<uint8_t*>(bandRecords);
  // Only slots whose thread was created are joined; a band that could not get a thread runs
  // here, after the others were started, so the stage's bytes never depend on thread supply.
  std::vector<char> started(count > 0 ? count : 0, 0);
  for (int32_t i = 0; i < count; ++i) {
    void* record = records + recordSize * i;
    if (threaded) {
      started[i] = launchWorker(worker, record, &slots[i], true) == 0;
      if (!started[i]) worker(record);
    } else {
      launchWorker(worker, record, &slots[i], false);
    }
  }
  if (threaded)
    for (int32_t i = 0; i < count; ++i)
      if (started[i]) pthread_join(slots[i], nullptr);
  // The lowest band's error wins, whichever finished first: {0, -2, 5} gives -2. A count of 0 or
  // less gives 0.
  for (int32_t i = 0; i < count; ++i)
    if (results[i] != 0) return results[i];
  return 0;
}

// Row-band workers of the engine: one band starts on its own thread or at once on the calling
// thread, and a stage waits for all its bands with one join.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

typedef void* (*LMVWorkerFunc)(void* bandRecord);

// Starts one band. threaded false: runs it now and returns 0. threaded true: creates a thread,
// stores its handle in *slot and returns 0, or returns -2 (and leaves *slot unset) when the
// thread cannot be created; the band's work is then not done.
int32_t launchWorker(LMVWorkerFunc worker, void* bandRecord, pthread_t* slot, bool threaded);

// Joins slots 0..count-1 in order (threaded only), then returns the first non-zero result cell
// in band order, or 0. Unthreaded, returns 0 at once.
int32_t joinAllWorkers(pthread_t* slots, const int32_t* results, int32_t count, bool threaded);

// Runs a whole stage: launches every band and joins every band that was started. A band whose
// thread cannot be created runs on the calling thread instead, so the stage's result never
// depends on whether threads were available. Returns the first non-zero result cell, or 0.
// recordSize is the byte distance between consecutive band records.
int32_t runBands(LMVWorkerFunc worker, void* bandRecords, size_t recordSize, pthread_t* slots,
                 const int32_t* results, int32_t count);

// The engine creates all its threads through this function, so that tests can make thread
// creation fail. Returns 0 or the pthread_create error.
typedef int (*LMVThreadCreateFunc)(pthread_t* thread, void* (*body)(void*), void* arg);
int LmvCreateThread(pthread_t* thread, void* (*body)(void*), void* arg);
// Replaces the creator (null restores pthread_create). For tests; not thread-safe.
void LmvSetThreadCreateFunction(LMVThreadCreateFunc func);

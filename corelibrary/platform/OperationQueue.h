#pragma once
// A serial operation queue: operations run one at a time, in order, on a thread of the queue's own.
// Cancelling marks every queued and running operation; a running one notices at its next check.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class OperationQueue {
public:
    using Operation = std::function<void()>;

    OperationQueue() = default;
    ~OperationQueue(); // cancels nothing: finishes the queued operations, then ends the thread
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    void addOperation(Operation op);
    void cancelAllOperations();
    void waitUntilAllOperationsAreFinished();
    // Whether the calling thread is this queue's thread.
    bool isCurrent() const;
    int operationCount() const;
    // Whether the operation running on this queue has been cancelled (false off the queue).
    bool currentOperationCancelled() const;

private:
    struct Item {
        Operation op;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Item> m_items;
    std::shared_ptr<std::atomic<bool>> m_running; // cancel flag of the running operation
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
    std::thread::id m_threadId;
};

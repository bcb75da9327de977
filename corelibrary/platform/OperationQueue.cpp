/*
 * Runs queued callables one after another on a single worker thread, which the first addOperation
 * starts. Callers and the worker share the deque, the busy and stop flags and the running
 * operation's cancel flag under one mutex, which run() releases while an operation executes. A
 * cancelled item stays queued until the worker reaches it and drops it uncalled, so waiting still
 * means draining the queue.
 */
#include "platform/OperationQueue.h"

OperationQueue::~OperationQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void OperationQueue::addOperation(Operation op)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items.push_back({std::move(op), std::make_shared<std::atomic<bool>>(false)});
    // The thread starts under the lock, so run() cannot take an item before m_threadId is set.
    if (!m_thread.joinable()) {
        m_thread = std::thread(&OperationQueue::run, this);
        m_threadId = m_thread.get_id();
    }
    m_wake.notify_one();
}

void OperationQueue::cancelAllOperations()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Item& item : m_items)
        item.cancelled->store(true);
    if (m_running)
        m_running->store(true);
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (std::this_thread::get_id() == m_threadId)
        return; // an operation waiting for its own queue would never finish
    m_idle.wait(lock, [this] { return m_items.empty() && !m_busy; });
}

bool OperationQueue::isCurrent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_thread.joinable() && std::this_thread::get_id() == m_threadId;
}

int OperationQueue::operationCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_items.size()) + (m_busy ? 1 : 0);
}

bool OperationQueue::currentOperationCancelled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::this_thread::get_id() == m_threadId && m_running && m_running->load();
}

void OperationQueue::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_items.empty(); });
        // Stop ends the loop only once the queue is empty, so the destructor's join waits for the
        // queued work.
        if (m_items.empty()) {
            if (m_stop)
                return;
            continue;
        }
        Item item = std::move(m_items.front());
        m_items.pop_front();
        m_busy = true;
        // Sharing the flag lets cancelAllOperations reach an operation already taken off the
        // queue.
        m_running = item.cancelled;
        lock.unlock();
        if (!item.cancelled->load())
            item.op();
        lock.lock();
        m_running.reset();
        m_busy = false;
        if (m_items.empty())
            m_idle.notify_all();
    }
}

/*
 * Runs small recording tasks through a TaskExecutor and checks their order, their threads and the
 * signals around each batch. A test usually connects Signals before it calls execute, lets the
 * tasks write to a Journal, waits for the finished count and then reads the results. Where timing
 * matters, a Gate holds a task inside its run until the test has cancelled, destroyed or started
 * something else. The waits in Signals and Gate poll atomics, so they need no event loop.
 */
#include "openfiles/TaskExecutor.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

// Records the order of runs and the thread each ran on; a task may block until released or throw.
struct Journal {
    // Tasks append under this lock; the tests read the lists without it, at points where no task
    // is expected to write.
    QMutex mutex;
    QList<int> order;
    QList<QThread*> threads;
};

// Runs its body first and writes its id afterwards, so a body that throws leaves no entry and a
// blocked one appears only after its release. The journal is held by reference and must outlive
// the task.
class RecordingTask : public BaseTask {
public:
    RecordingTask(Journal& journal, int id, std::function<void()> body = {})
        : m_journal(journal)
        , m_id(id)
        , m_body(std::move(body))
    {
    }
    void run() override
    {
        if (m_body)
            m_body();
        QMutexLocker lock(&m_journal.mutex);
        m_journal.order << m_id;
        m_journal.threads << QThread::currentThread();
    }

private:
    Journal& m_journal;
    int m_id;
    std::function<void()> m_body;
};

// Counts the executor's signals directly on the pool thread.
struct Signals {
    // Minus one means that started has not come yet. An empty batch sets it to 0, so the two cases
    // stay apart.
    std::atomic<int> started{-1}, executed{0}, finished{0};
    explicit Signals(TaskExecutor& executor)
    {
        // These connections name no receiver object, so the lambdas run at once on the emitting
        // thread; the counters are atomic because the test thread reads them meanwhile. The
        // lambdas capture this, so a Signals object must stay in place as long as the executor may
        // emit.
        QObject::connect(&executor, &TaskExecutor::started, [this](int n) { started = n; });
        QObject::connect(&executor, &TaskExecutor::taskExecuted, [this] { ++executed; });
        QObject::connect(&executor, &TaskExecutor::finished, [this] { ++finished; });
    }
    // The deadline is only for a batch that never finishes: a busy machine may hold the pool long.
    bool waitFinished(int count = 1)
    {
        // The count is a total since construction, not a number of further batches: after one
        // finished batch, waiting for the next takes waitFinished(2).
        for (QDeadlineTimer deadline(60000); finished < count && !deadline.hasExpired();)
            QThread::msleep(10);
        return finished >= count;
    }
};

std::vector<QSharedPointer<BaseTask>> tasks(Journal& journal, std::initializer_list<int> ids)
{
    std::vector<QSharedPointer<BaseTask>> list;
    for (int id : ids)
        list.push_back(QSharedPointer<BaseTask>(new RecordingTask(journal, id)));
    return list;
}

// Blocks a task until the test lets it go.
struct Gate {
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
    void pass()
    {
        // Set before the wait, so once waitEntered returns, the task is known to be inside its
        // run.
        entered = true;
        while (!open)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void waitEntered()
    {
        while (!entered)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST(TaskExecutor, RunsABatchInOrderOnOneThread)
{
    TaskExecutor executor;
    Signals s(executor);
    Journal journal;
    executor.execute(tasks(journal, {1, 2, 3}), ExecutionPolicy::Concurrent);
    ASSERT_TRUE(s.waitFinished());
    EXPECT_EQ(s.started, 3);
    EXPECT_EQ(s.executed, 3);
    EXPECT_EQ(journal.order, (QList<int>{1, 2, 3}));
    EXPECT_EQ(journal.threads.count(journal.threads.first()), 3);
    EXPECT_NE(journal.threads.first(), QThread::currentThread());
}

TEST(TaskExecutor, AnEmptyBatchStartsAndFinishes)
{
    TaskExecutor executor;
    Signals s(executor);
    executor.execute({}, ExecutionPolicy::Concurrent);
    ASSERT_TRUE(s.waitFinished());
    EXPECT_EQ(s.started, 0);
    EXPECT_EQ(s.executed, 0);
}

// The receiver lives on the test thread, so a signal emitted on a pool thread reaches it through a
// queued call. qWaitFor runs the event loop that delivers the call; a plain sleep would wait in
// vain.
TEST(TaskExecutor, QueuedReceiversGetTheSignalsOnTheirThread)
{
    TaskExecutor executor;
    QSignalSpy started(&executor, &TaskExecutor::started);
    QSignalSpy finished(&executor, &TaskExecutor::finished);
    Journal journal;
    QObject receiver;
    QThread* seenOn = nullptr;
    QObject::connect(&executor, &TaskExecutor::finished, &receiver, [&] { seenOn = QThread::currentThread(); });
    executor.execute(tasks(journal, {1}), ExecutionPolicy::Concurrent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seenOn != nullptr; }, 60000));
    EXPECT_EQ(seenOn, QThread::currentThread());
    EXPECT_EQ(started.count(), 1);
}

TEST(TaskExecutor, CancelStopsTheRunningBatchAndNotTheNextOne)
{
    TaskExecutor executor;
    Signals s(executor);
    Journal journal;
    Gate gate;
    std::vector<QSharedPointer<BaseTask>> first = {
        QSharedPointer<BaseTask>(new RecordingTask(journal, 1, [&gate] { gate.pass(); })),
        QSharedPointer<BaseTask>(new RecordingTask(journal, 2)),
        QSharedPointer<BaseTask>(new RecordingTask(journal, 3)),
    };
    executor.execute(first, ExecutionPolicy::Concurrent);
    // Without this wait the cancel could come before task 1 has begun, and the order expected
    // below would be left to chance.
    gate.waitEntered();
    executor.cancel();
    gate.open = true;
    ASSERT_TRUE(s.waitFinished());
    EXPECT_EQ(journal.order, (QList<int>{1})); // the task in progress ends, no further task runs
    EXPECT_EQ(s.executed, 1);

    // A batch started after the cancel runs whole.
    executor.execute(tasks(journal, {4, 5}), ExecutionPolicy::Concurrent);
    ASSERT_TRUE(s.waitFinished(2));
    EXPECT_EQ(journal.order, (QList<int>{1, 4, 5}));
}

// With no batch to stop, a cancel must leave no mark behind, so task 7 still runs.
TEST(TaskExecutor, CancelBeforeExecuteDoesNotStick)
{
    TaskExecutor executor;
    Signals s(executor);
    Journal journal;
    executor.cancel();
    executor.execute(tasks(journal, {7}), ExecutionPolicy::Concurrent);
    ASSERT_TRUE(s.waitFinished());
    EXPECT_EQ(journal.order, (QList<int>{7}));
}

TEST(TaskExecutor, AThrowingTaskIsLoggedAndTheBatchGoesOnToFinished)
{
    TaskExecutor executor;
    Signals s(executor);
    Journal journal;
    std::vector<QSharedPointer<BaseTask>> list = {
        QSharedPointer<BaseTask>(new RecordingTask(journal, 1)),
        QSharedPointer<BaseTask>(new RecordingTask(journal, 2, [] { throw std::runtime_error("disk gone"); })),
        QSharedPointer<BaseTask>(new RecordingTask(journal, 3, [] { throw 42; })),
        QSharedPointer<BaseTask>(),
        QSharedPointer<BaseTask>(new RecordingTask(journal, 4)),
    };
    executor.execute(list, ExecutionPolicy::Concurrent);
    ASSERT_TRUE(s.waitFinished());
    // Of five entries only 1 and 4 reach the journal. The two throwing tasks and the null pointer
    // still count as executed, so a listener that adds up progress reaches the total.
    EXPECT_EQ(journal.order, (QList<int>{1, 4}));
    EXPECT_EQ(s.executed, 5);
    EXPECT_EQ(s.finished, 1);
}

TEST(TaskExecutor, DestroyedMidBatchWaitsForTheTaskInProgressAndRunsNoMore)
{
    auto executor = std::make_unique<TaskExecutor>();
    Journal journal;
    Gate gate;
    std::atomic<bool> secondRan{false};
    std::vector<QSharedPointer<BaseTask>> list = {
        QSharedPointer<BaseTask>(new RecordingTask(journal, 1, [&gate] { gate.pass(); })),
        QSharedPointer<BaseTask>(new RecordingTask(journal, 2, [&secondRan] { secondRan = true; })),
    };
    executor->execute(list, ExecutionPolicy::Concurrent);
    executor->execute(tasks(journal, {3, 4}), ExecutionPolicy::Concurrent);
    gate.waitEntered();
    std::atomic<bool> destroyed{false};
    // The reset below blocks this thread while task 1 is held, so another thread has to open the
    // gate. The 50 ms give a destructor that does not wait the time to set destroyed and be
    // caught.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(destroyed.load()); // still waiting for the task in progress
        gate.open = true;
    });
    executor.reset();
    destroyed = true;
    opener.join();
    EXPECT_FALSE(secondRan.load());
    // Nothing is checked about 3 and 4, because the second batch may run on another pool thread
    // before the executor is destroyed.
    EXPECT_FALSE(journal.order.contains(2));
    EXPECT_TRUE(journal.order.contains(1));
    // The pool holds no batch of the executor any more.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
}

TEST(TaskExecutor, BatchesOfOneExecutorMayRunTogether)
{
    TaskExecutor executor;
    Signals s(executor);
    Journal journal;
    Gate gate;
    std::vector<QSharedPointer<BaseTask>> blocked = {
        QSharedPointer<BaseTask>(new RecordingTask(journal, 1, [&gate] { gate.pass(); })),
    };
    executor.execute(blocked, ExecutionPolicy::Concurrent);
    gate.waitEntered();
    executor.execute(tasks(journal, {2}), ExecutionPolicy::Concurrent);
    ASSERT_TRUE(s.waitFinished(1)); // the second batch ends while the first still waits
    EXPECT_EQ(journal.order, (QList<int>{2}));
    gate.open = true;
    ASSERT_TRUE(s.waitFinished(2));
}

TEST(TaskExecutor, UnknownPolicyDoesNothing)
{
    TaskExecutor executor;
    Signals s(executor);
    Journal journal;
    executor.execute(tasks(journal, {1}), static_cast<ExecutionPolicy>(3));
    // There is no signal to wait for, so the pause gives a batch started by mistake time to show
    // itself.
    QThread::msleep(50);
    EXPECT_EQ(s.started, -1);
    EXPECT_TRUE(journal.order.isEmpty());
}

TEST(TaskExecutor, CanBeHeldBySharedPointer)
{
    QSharedPointer<TaskExecutor> executor(new TaskExecutor);
    // sharedFromThis needs an object that a QSharedPointer already owns, hence the heap object
    // here instead of a local one.
    EXPECT_EQ(executor->sharedFromThis(), executor);
}

} // namespace

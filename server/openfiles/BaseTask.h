#pragma once
// One small piece of background work for the TaskExecutor, held by a shared pointer. A task
// carries whatever it needs; the executor only runs it. A task reports nothing to the executor:
// an exception that leaves run() is logged by the executor and the batch goes on.

class BaseTask {
public:
    virtual ~BaseTask() = default;
    virtual void run() = 0;
};

#pragma once
// Writes one sidecar in a batch of the task executor. The bytes were taken from the image
// document on its own thread when the batch was made, so the pool thread touches no document.

#include "openfiles/BaseTask.h"
#include "openfiles/SidecarFile.h"

class SaveSidecarTask : public BaseTask {
public:
    explicit SaveSidecarTask(SidecarSnapshot snapshot);
    void run() override;
    const SidecarSnapshot& snapshot() const { return m_snapshot; }

private:
    SidecarSnapshot m_snapshot;
};

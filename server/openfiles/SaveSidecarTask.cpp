#include "openfiles/SaveSidecarTask.h"

SaveSidecarTask::SaveSidecarTask(SidecarSnapshot snapshot)
    : m_snapshot(std::move(snapshot))
{
}

// A failed write has been logged with the file's name; the batch goes on with the next image.
void SaveSidecarTask::run() { sidecar::write(m_snapshot); }

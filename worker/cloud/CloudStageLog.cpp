/*
 * Turns the stage changes of a cloud job into start and end lines for the sink. begin() ends the
 * stage before it, so only the last one gets its outcome from close(). With no stage open, close()
 * logs nothing, which makes a second call harmless.
 */
#include "cloud/CloudStageLog.h"

#include <utility>

using Stage = CloudCorrectionClient::JobResult::Stage;

CloudStageLog::CloudStageLog(Sink sink, QString displayName)
    : m_sink(std::move(sink))
    , m_displayName(std::move(displayName))
{
}

QString CloudStageLog::stageName(Stage stage)
{
    switch (stage) {
    case Stage::Upload: return tr("Uploading");
    case Stage::Trigger: return tr("Triggering");
    case Stage::Poll: return tr("Polling");
    case Stage::Download: return tr("Downloading");
    }
    return QString();
}

void CloudStageLog::begin(Stage stage)
{
    // Moving on counts as success of the open stage.
    if (m_open)
        m_sink(tr("%1 finishes: '%2'").arg(stageName(m_stage), m_displayName));
    m_stage = stage;
    m_open = true;
    m_sink(tr("%1 starts: '%2'").arg(stageName(stage), m_displayName));
}

void CloudStageLog::close(bool success)
{
    if (!m_open)
        return;
    m_sink((success ? tr("%1 finishes: '%2'") : tr("%1 fails: '%2'")).arg(stageName(m_stage), m_displayName));
    m_open = false;
}

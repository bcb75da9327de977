// Usage events into the running telemetry session, and the hourly job counts that end in a report.

#include "shell/ZUNMainWindow.h"

#include "channels/ChannelManager.h"
#include "telemetry/ATApp.h"
#include "telemetry/ATConfig.h"

namespace {
// The one event name of the seven job-count categories.
const char kJobCountEventName[] = "jobs_count";
} // namespace

// Without a telemetry session the event is dropped silently, so callers such as the manifest
// intake need no check of their own. The two variants below behave the same way.
void ZUNMainWindow::appEventTriggered(std::string category, std::string name)
{
    if (m_telemetrySession)
        m_telemetrySession->EventTrack(std::move(category), std::move(name));
}

void ZUNMainWindow::appNumEventTriggered(std::string category, std::string name, double value)
{
    if (m_telemetrySession)
        m_telemetrySession->EventTrackNum(std::move(category), std::move(name), value);
}

void ZUNMainWindow::appTxtEventTriggered(std::string category, std::string name, std::string text)
{
    if (m_telemetrySession)
        m_telemetrySession->EventTrackTxt(std::move(category), std::move(name), std::move(text));
}

void ZUNMainWindow::sendJobsCountEvent() { sendJobsCountEvent(false); }

// Sends one number event per category that has a count, then writes the report. With 3 exports and
// zeros elsewhere, one event goes out and a report follows; with zeros throughout, a report is
// written only when forced.
void ZUNMainWindow::sendJobsCountEvent(bool force)
{
    if (!m_channelManager || !m_telemetrySession)
        return;
    // Pairs each event category with the counter that feeds it; a further category needs just
    // another row.
    const std::pair<const char*, int (ChannelManager::*)()> counters[] = {
        {"export", &ChannelManager::processedJobCountLap},
        {"AutoCrop", &ChannelManager::processedAutoCropLap},
        {"Resize", &ChannelManager::processedResizeLap},
        {"BGR", &ChannelManager::processedBackgroundRemovalLap},
        {"GGR", &ChannelManager::processedGlassesGlareRequestedLap},
        {"GGR-skip", &ChannelManager::processedGlassesGlareSkippedLap},
        {"AIU", &ChannelManager::processedAiUpscaleLap},
    };
    bool counted = false;
    for (const auto& counter : counters) {
        // Read once and kept, so the zero test and the number sent come from the same call.
        const int count = (m_channelManager->*counter.second)();
        if (count != 0) {
            appNumEventTriggered(counter.first, kJobCountEventName, double(count));
            counted = true;
        }
    }
    if (counted || force)
        m_telemetryReports->WriteJsonFile(m_telemetrySession, true);
}

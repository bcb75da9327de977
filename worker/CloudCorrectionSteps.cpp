/*
 * Wraps the cloud client so the job code sees only the CloudCorrectionSteps interface: calls pass
 * straight through to m_remote, and each result is copied into the interface's own Result type.
 */
#include "CloudCorrectionSteps.h"

#include "cloud/CloudSettings.h"
#include "cloud/RemoteCorrectionWorker.h"

namespace {

// converted copies errorKind as a bare number, so the compiler would not notice if the enum values
// drifted; this stops the build instead.
static_assert(CloudCorrectionSteps::NetworkError == 1 && CloudCorrectionSteps::BackgroundFileUnavailable == 9,
              "the job road reads the cloud step's error kinds by number");

// The cloud correction client behind the job road's face.
class RemoteCloudCorrectionSteps : public CloudCorrectionSteps
{
public:
    RemoteCloudCorrectionSteps()
    {
        // Signal to signal: listeners connect to this object and need not know the client.
        connect(&m_remote, &RemoteCorrectionWorker::logMessage, this, &CloudCorrectionSteps::logMessage);
    }

    void setAPIKey(const QString& key) override { m_remote.setAPIKey(key); }
    void useRegionalEndpoint() override { m_remote.setServerUrl(CloudSettings::regionalHost()); }
    Result processUpscaleJob(JobAssignmentMessage& job, const QString& displayName) override
    {
        return converted(m_remote.processUpscaleJob(job, displayName));
    }
    Result processJob(JobAssignmentMessage& job, const QString& displayName) override
    {
        return converted(m_remote.processJob(job, displayName));
    }

private:
    // Copied field by field, so a field added to both Result types keeps its default here until it
    // gets a line of its own.
    static Result converted(const RemoteCorrectionWorker::Result& step)
    {
        Result r;
        r.success = step.success;
        r.errorKind = step.errorKind;
        r.errorString = step.errorString;
        r.outputFile = step.outputFile;
        r.removeGlaresCount = step.removeGlaresCount;
        r.removeGlaresTotalCount = step.removeGlaresTotalCount;
        r.statusUrl = step.statusUrl;
        return r;
    }

    RemoteCorrectionWorker m_remote;
};

} // namespace

std::unique_ptr<CloudCorrectionSteps> createCloudCorrectionSteps()
{
    return std::make_unique<RemoteCloudCorrectionSteps>();
}

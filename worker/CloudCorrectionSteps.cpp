#include "CloudCorrectionSteps.h"

#include <QCoreApplication>

namespace {

// Until the cloud correction client is part of the build, a job that asks for a cloud step fails
// with a clear text instead of being corrected without it.
class UnavailableCloudCorrectionSteps : public CloudCorrectionSteps
{
public:
    void setAPIKey(const QString&) override {}
    void useRegionalEndpoint() override {}
    Result processUpscaleJob(JobAssignmentMessage&, const QString&) override { return unavailable(); }
    Result processJob(JobAssignmentMessage&, const QString&) override { return unavailable(); }

private:
    static Result unavailable()
    {
        Result r;
        r.errorString = QCoreApplication::translate("ImageCorrectionWorker",
                                                    "Cloud corrections are not available in this worker");
        return r;
    }
};

} // namespace

std::unique_ptr<CloudCorrectionSteps> createCloudCorrectionSteps()
{
    return std::make_unique<UnavailableCloudCorrectionSteps>();
}

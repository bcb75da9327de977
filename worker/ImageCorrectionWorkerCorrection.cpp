// The correction of one image: preset look-up, detection, face mesh, crop and the platform's
// correction from the current input to the processing output; and the local glasses-glare count.

#include "ImageCorrectionWorker.h"

#include "JobRoad.h"

#include "messages/JobAssignmentMessage.h"
#include "messages/JobStatusMessage.h"

#include <QtDebug>

std::unique_ptr<JobStatusMessage> ImageCorrectionWorker::correctImage(JobRoad& road, int& correctionStatus)
{
    // The correction platform and the preset managers are not part of this build yet: every
    // correction fails with a status the server reports, and no output is written.
    qWarning() << "ImageCorrectionWorker: no correction platform in this build, cannot correct"
               << road.currentInput;
    correctionStatus = -1;
    return nullptr;
}

int ImageCorrectionWorker::detectGlassesGlare(JobRoad& road)
{
    sendLogMessage(road.job.jobId(), tr("Glasses glare detection starts: '%1'").arg(road.originalInput));
    sendLogMessage(road.job.jobId(),
                   tr("Glasses glare detection finishes (failed to load image): '%1'").arg(road.originalInput));
    return 0;
}

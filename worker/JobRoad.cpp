#include "JobRoad.h"

JobRoad::JobRoad(JobAssignmentMessage& assignment)
    : job(assignment)
{
    // The whole image, unturned and unflipped.
    cropSettings.crop_center_x = 0.5f;
    cropSettings.crop_center_y = 0.5f;
    cropSettings.crop_w = 1.0f;
    cropSettings.crop_h = 1.0f;
}

#pragma once
// The local look for glasses glare before a cloud step: when the image shows none, the cloud is
// not asked to remove any. Runs the image document's glare detection on the uncorrected image,
// loaded through a platform object of its own that is gone when the check returns.

#include <QString>

struct GlassesGlareCheck {
    enum class Outcome { LoadFailed, ImageFailed, Detected, NotDetected };
    Outcome outcome = Outcome::LoadFailed;
    int eyeRegions = 0;   // the eye regions examined (one per face with a mesh)
};

GlassesGlareCheck checkGlassesGlare(const QString& path);

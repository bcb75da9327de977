#pragma once
// The job URLs of the cloud steps, built from the file key the upload returned. Every value that
// comes from outside (the file key from the service, the model, the background values from the
// channel) is percent-encoded, so none can add or change a query item.

#include "messages/JobSettingEnums.h"

#include <QString>

namespace CloudJobUrls {

// Background removal ("bgColor" wins over "bgFileKey"), glare removal, and the output type for a
// jpg, jpeg or png output (any other type names none).
QString corrections(const QString& host, const QString& fileKey, bool removeBackground, const QString& bgColor,
                    const QString& bgFileKey, bool removeGlares, const QString& outputSuffix);

// The output type the corrections job asks the service for: "jpg" for a jpg or jpeg output, "png"
// for a png output, empty for any other (the service then answers in a kind of its choosing).
QString requestedOutputType(const QString& outputSuffix);

// The model and the value behind the key of the method; a method without a key adds nothing.
QString upscale(const QString& host, const QString& fileKey, const QString& model, AiUpscaleMethod method,
                int value);

} // namespace CloudJobUrls

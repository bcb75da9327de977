#pragma once

class QIODevice;
class QString;

// Reads the colour component count of a JPEG stream from its frame header, walking the markers
// without decoding anything. The worker corrects only three-component (RGB) JPEGs; CMYK and grey
// ones are passed through untouched.
namespace JpegComponentCheck {

// Walk result when there is no verdict: not a JPEG, no frame header before the walk ended, or a
// read that failed.
constexpr int NoVerdict = -1;

// The component count of the frame header of the JPEG stream at the device's current position,
// or NoVerdict. The device must be open for reading.
int componentCount(QIODevice& device);

// componentCount of the file at `path`; NoVerdict when it cannot be opened.
int componentCount(const QString& path);

} // namespace JpegComponentCheck

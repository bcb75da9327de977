#pragma once
// The JPEG IPTC resource patch on bytes in memory (the file form is BitmapUtils::patchJPEG_8BIM_IPTC).
#include <QByteArray>

namespace iptcpatch {

// Inserts the zero pad byte after odd-sized IPTC-NAA data in the first Photoshop APP13 segment.
// Answers true when the bytes were changed; they still form a valid JPEG segment structure.
bool patchBytes(QByteArray& bytes);

} // namespace iptcpatch

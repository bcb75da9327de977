// The JPEG IPTC resource patch. Photoshop image resources pad odd-sized data with one zero
// byte; some writers leave it out, and readers then lose the resources that follow. The patch
// inserts the byte inside the first Photoshop APP13 segment and keeps that segment's length
// field true, so the file stays a valid JPEG.
#include "platform/BitmapUtils.h"
#include "platform/IptcPatch.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>

namespace {

inline uint32_t be16(const QByteArray& b, qint64 at)
{
    return (uint32_t(uchar(b.at(int(at)))) << 8) | uchar(b.at(int(at + 1)));
}

inline uint32_t be32(const QByteArray& b, qint64 at)
{
    return (be16(b, at) << 16) | be16(b, at + 2);
}

} // namespace

namespace iptcpatch {

bool patchBytes(QByteArray& bytes)
{
    const qint64 len = bytes.size();
    static const char photoshop[] = "Photoshop 3.0"; // followed by a zero byte
    // Offsets from the APP13 marker at i: length at i + 2, the segment's last byte at i + L + 1.
    qint64 i = -1;
    for (qint64 p = 0; p < len - 17; ++p) {
        if (uchar(bytes.at(int(p))) == 0xFF && uchar(bytes.at(int(p + 1))) == 0xED &&
            std::memcmp(bytes.constData() + p + 4, photoshop, 13) == 0 && bytes.at(int(p + 17)) == 0) {
            i = p;
            break;
        }
    }
    if (i < 0)
        return false;
    const qint64 L = be16(bytes, i + 2);
    if (L == 0)
        return false;
    const qint64 segmentLast = i + L + 1;
    if (segmentLast >= len)
        return false; // the segment claims more bytes than the file has
    static const char iptcTag[6] = {'8', 'B', 'I', 'M', 0x04, 0x04};
    const qint64 searchEnd = std::min(i + L, len - 1);
    qint64 r = -1;
    for (qint64 p = i + 18; p < searchEnd && p + 6 <= len; ++p) {
        if (std::memcmp(bytes.constData() + p, iptcTag, 6) == 0) {
            r = p;
            break;
        }
    }
    if (r < 0 || r + 12 > len)
        return false;
    if (bytes.at(int(r + 6)) != 0)
        return false; // a named resource is not touched
    const qint64 S = be32(bytes, r + 8);
    const qint64 pad = r + 12 + S;
    if ((S & 1) == 0 || pad > segmentLast || bytes.at(int(pad)) == 0)
        return false;

    QByteArray out;
    out.reserve(int(len + 1));
    out.append(bytes.constData(), int(pad));
    out.append('\0');
    if (bytes.at(int(segmentLast)) == 0) {
        // The segment ends in a spare zero: drop it, so length and file size stay the same.
        out.append(bytes.constData() + pad, int(segmentLast - pad));
        out.append(bytes.constData() + segmentLast + 1, int(len - segmentLast - 1));
    } else {
        // The segment grows by the inserted byte, and its length field must say so.
        if (L + 1 > 0xFFFF)
            return false;
        out.append(bytes.constData() + pad, int(len - pad));
        out[int(i + 2)] = char(((L + 1) >> 8) & 0xFF);
        out[int(i + 3)] = char((L + 1) & 0xFF);
    }
    bytes = out;
    return true;
}

} // namespace iptcpatch

void BitmapUtils::patchJPEG_8BIM_IPTC(const QString& path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext != QLatin1String("jpg") && ext != QLatin1String("jpeg"))
        return;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return;
    QByteArray bytes = in.readAll();
    in.close();
    if (bytes.isEmpty() || !iptcpatch::patchBytes(bytes))
        return;
    // Through a temporary file renamed over the output: an interrupted write never leaves
    // half a file.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        qWarning().noquote() << QStringLiteral("IPTC patch of %1 could not be written").arg(path);
}

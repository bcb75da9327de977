#include "JpegComponentCheck.h"

#include <QFile>
#include <QIODevice>
#include <QString>

namespace {

bool readByte(QIODevice& device, unsigned char& byte)
{
    char c = 0;
    if (!device.getChar(&c))
        return false;
    byte = static_cast<unsigned char>(c);
    return true;
}

bool readBigEndian16(QIODevice& device, int& value)
{
    unsigned char hi = 0, lo = 0;
    if (!readByte(device, hi) || !readByte(device, lo))
        return false;
    value = (hi << 8) | lo;
    return true;
}

// Start-of-frame markers carry the image size and component count; 0xC4 (Huffman tables), 0xC8
// (reserved) and 0xCC (arithmetic conditioning) share the range but are not frames.
bool isStartOfFrame(unsigned char marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// End of image, TEM and the restart markers stand alone, without a length.
bool hasNoLength(unsigned char marker)
{
    return marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

} // namespace

namespace JpegComponentCheck {

int componentCount(QIODevice& device)
{
    unsigned char soi0 = 0, soi1 = 0;
    if (!readByte(device, soi0) || !readByte(device, soi1) || soi0 != 0xFF || soi1 != 0xD8)
        return NoVerdict;

    for (;;) {
        unsigned char byte = 0;
        do {
            if (!readByte(device, byte))
                return NoVerdict;
        } while (byte != 0xFF);
        do {
            if (!readByte(device, byte))
                return NoVerdict;
        } while (byte == 0xFF);
        const unsigned char marker = byte;
        if (hasNoLength(marker))
            continue;

        int length = 0;
        if (!readBigEndian16(device, length) || length < 2)
            return NoVerdict;
        if (isStartOfFrame(marker)) {
            unsigned char precision = 0, components = 0;
            int height = 0, width = 0;
            if (!readByte(device, precision) || !readBigEndian16(device, height)
                || !readBigEndian16(device, width) || !readByte(device, components))
                return NoVerdict;
            return components;
        }
        // The length counts its own two bytes.
        if (!device.seek(device.pos() + length - 2))
            return NoVerdict;
    }
}

int componentCount(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return NoVerdict;
    return componentCount(file);
}

} // namespace JpegComponentCheck

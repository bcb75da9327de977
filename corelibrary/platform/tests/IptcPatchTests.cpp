// The JPEG IPTC resource patch on hand-built Photoshop APP13 segments.
#include "../../imageio/tests/TestImages.h"
#include "platform/BitmapUtils.h"
#include "platform/IptcPatch.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace imageio;

namespace {

// Builds JPEGs with hand-made APP13 segments and checks that the patch adds the missing pad byte
// after an odd-sized IPTC resource and leaves other files as they were. Blocks from resource() are
// joined, wrapped by app13() and put by jpegWith() right behind the start marker, so the fixed
// offsets in the checks hold. Two tests go through files and their names, the last one calls
// patchBytes on bytes in memory.
QByteArray be16(int v) { return QByteArray(1, char((v >> 8) & 0xFF)) + QByteArray(1, char(v & 0xFF)); }
QByteArray be32(int v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// One image resource block: "8BIM", id, name, size, data, optional pad.
QByteArray resource(int id, const QByteArray& name, const QByteArray& data, bool pad)
{
    QByteArray r = QByteArray("8BIM") + be16(id);
    r += char(name.size());
    r += name;
    // The length byte and the name together must be even: an empty name takes one zero and fills
    // two bytes, "abc" fills four and takes none.
    if ((name.size() + 1) % 2)
        r += char(0);
    r += be32(data.size()) + data;
    // The size field holds the length without the pad. With pad false an odd block ends right at
    // its data, which is the state the patch looks for.
    if (pad && data.size() % 2)
        r += char(0);
    return r;
}

QByteArray app13(const QByteArray& resources)
{
    const QByteArray payload = QByteArray("Photoshop 3.0", 13) + char(0) + resources;
    // The segment length counts its own two bytes but not the marker.
    return QByteArray("\xFF\xED", 2) + be16(payload.size() + 2) + payload;
}

// An IPTC record with ObjectName "abcd": 9 bytes, odd.
const QByteArray kOddIptc = QByteArray("\x1C\x02\x05\x00\x04" "abcd", 9);
// ObjectName "abc": 8 bytes, even.
const QByteArray kEvenIptc = QByteArray("\x1C\x02\x05\x00\x03" "abc", 8);

QByteArray jpegWith(const QByteArray& segments)
{
    const std::vector<uint8_t> j = encodeImage(testimages::pattern(16, 16), kTypeJPEG, Properties(), nullptr);
    QByteArray bytes(reinterpret_cast<const char*>(j.data()), int(j.size()));
    // The first two bytes are the start marker, so the new segments come before all others in the
    // file.
    return bytes.left(2) + segments + bytes.mid(2);
}

struct PatchCase {
    const char* name;
    QByteArray segments;
    // Where this is false the file must stay the same byte for byte, and growth is not read.
    bool patched;
    int growth; // bytes the file grows by
};

std::vector<PatchCase> cases()
{
    // The IPTC data of 9 bytes needs one pad. If the segment already ends in a zero, that byte
    // makes up for the inserted one and the file keeps its size; if it ends in data, as with "ab",
    // the file and the segment length grow by one. An IPTC resource that has a name is left alone
    // even when its pad is missing.
    return {
        {"even size", app13(resource(0x0404, {}, kEvenIptc, true) + resource(0x0425, {}, "ab", true)), false, 0},
        {"odd size already padded", app13(resource(0x0404, {}, kOddIptc, true) + resource(0x0425, {}, "ab", true)), false, 0},
        {"odd size, segment ends in zero",
         app13(resource(0x0404, {}, kOddIptc, false) + resource(0x0425, {}, QByteArray("a\0", 2), true)), true, 0},
        {"odd size, segment ends in data",
         app13(resource(0x0404, {}, kOddIptc, false) + resource(0x0425, {}, "ab", true)), true, 1},
        {"named resource", app13(resource(0x0404, "abc", kOddIptc, false) + resource(0x0425, {}, "ab", true)), false, 0},
        {"second segment never examined",
         app13(resource(0x0425, {}, "ab", true)) +
             app13(resource(0x0404, {}, kOddIptc, false) + resource(0x0425, {}, "ab", true)), false, 0},
    };
}

TEST(IptcPatch, CasesOfTheResourcePad)
{
    QTemporaryDir dir;
    for (const PatchCase& c : cases()) {
        SCOPED_TRACE(c.name);
        const QByteArray original = jpegWith(c.segments);
        // The capital extension also shows that the name is matched without regard to case.
        const QString path = dir.filePath(QStringLiteral("out.JPG"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(original);
        f.close();
        BitmapUtils::patchJPEG_8BIM_IPTC(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray after = f.readAll();
        f.close();
        if (!c.patched) {
            EXPECT_EQ(after, original);
            continue;
        }
        EXPECT_NE(after, original);
        EXPECT_EQ(after.size(), original.size() + c.growth);
        // The pad byte follows the IPTC data; the segment length covers the segment exactly.
        const int r = after.indexOf(QByteArray("8BIM\x04\x04", 6));
        ASSERT_GT(r, 0);
        // Twelve bytes come before the data: signature 4, id 2, empty name 2 and size 4.
        EXPECT_EQ(after[r + 12 + kOddIptc.size()], char(0));
        // The length sits at offset 4, behind the two-byte start marker and the two-byte APP13
        // marker.
        const int L = (uchar(after[4]) << 8) | uchar(after[5]);
        // L counts from its own first byte, so 2 + 2 + L is the first byte behind the segment.
        EXPECT_EQ(uchar(after[2 + 2 + L]), 0xFF) << "a marker must follow the segment";
        EXPECT_EQ(L, ((uchar(original[4]) << 8) | uchar(original[5])) + c.growth);
        // The patched file still decodes, and its IPTC record reads.
        auto source = ImageSource::createWithData(std::vector<uint8_t>(after.begin(), after.end()));
        ASSERT_TRUE(source);
        EXPECT_TRUE(source->createImage()) << source->lastError();
        const Properties props = source->properties();
        const Properties* iptc = props.group(kPropIPTCDictionary);
        ASSERT_TRUE(iptc);
        EXPECT_EQ(iptc->find("ObjectName")->toText(), "abcd");
    }
}

TEST(IptcPatch, OnlyFilesNamedAsJpegAreTouched)
{
    QTemporaryDir dir;
    const QByteArray faulty = jpegWith(app13(resource(0x0404, {}, kOddIptc, false) + resource(0x0425, {}, "ab", true)));
    // The three files hold the same JPEG bytes, so the name alone decides.
    for (const char* name : {"a.tif", "a.png", "a.jpeg"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(faulty);
        f.close();
        BitmapUtils::patchJPEG_8BIM_IPTC(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const bool changed = f.readAll() != faulty;
        EXPECT_EQ(changed, QString::fromLatin1(name).endsWith(QLatin1String(".jpeg"))) << name;
    }
    BitmapUtils::patchJPEG_8BIM_IPTC(dir.filePath(QStringLiteral("missing.jpg"))); // nothing to do
}

TEST(IptcPatch, LengthsBeyondTheDataAreLeftAlone)
{
    // A segment length that runs past the end of the file, and a resource size past the segment.
    QByteArray longSegment = app13(resource(0x0404, {}, kOddIptc, false) + "x");
    // This is the high byte of the segment length, which becomes at least 0x7F00, or 32512 bytes,
    // far more than the array has.
    longSegment[2] = char(0x7F);
    QByteArray a = QByteArray("\xFF\xD8", 2) + longSegment;
    EXPECT_FALSE(iptcpatch::patchBytes(a));
    QByteArray hugeSize = app13(resource(0x0404, {}, kOddIptc, false) + "x");
    // The offset skips marker 2, length 2, the 14 bytes of the Photoshop header and the 8 bytes of
    // signature, id and empty name, so it hits the high byte of the resource size.
    hugeSize[2 + 2 + 14 + 8] = char(0x7F);
    // The bytes behind the segment keep its own length valid, so the resource size is the one
    // value out of range.
    QByteArray b = QByteArray("\xFF\xD8", 2) + hugeSize + QByteArray(64, 'z');
    EXPECT_FALSE(iptcpatch::patchBytes(b));
    QByteArray empty;
    EXPECT_FALSE(iptcpatch::patchBytes(empty));
}

} // namespace

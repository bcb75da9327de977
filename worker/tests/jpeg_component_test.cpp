// The marker walk that finds a JPEG's component count without decoding it.

#include "JpegComponentCheck.h"

#include "TestImages.h"
#include "WorkerFixtures.h"
#include "testsupport/TestPhotos.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QTemporaryDir>

namespace {

using lumivo::testsupport::photoPath;

// Takes ints so that a list can mix character literals with values such as 0xFF; the cast to char
// keeps the low eight bits, and zero bytes are stored like the others.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// A frame header segment (SOFn) for a w x h image with `components` components.
QByteArray frame(int marker, int components)
{
    // The length counts its own two bytes but not the marker: 8 fixed bytes plus 3 per component,
    // so 17 for three components. The size is 16 high by 32 wide, and the count is the tenth byte.
    QByteArray b = bytes({0xFF, marker, 0x00, 8 + 3 * components, 8, 0x00, 0x10, 0x00, 0x20, components});
    for (int c = 0; c < components; ++c)
        b += bytes({c + 1, 0x11, 0});
    return b;
}

int countOf(const QByteArray& data)
{
    // QBuffer takes a pointer to a non-const array, hence the copy, which has to outlive the
    // buffer.
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return JpegComponentCheck::componentCount(buffer);
}

const QByteArray kSoi = bytes({0xFF, 0xD8});
// Length 6 is its own two bytes plus the four letters.
const QByteArray kApp0 = bytes({0xFF, 0xE0, 0x00, 0x06, 'J', 'F', 'I', 'F'});

struct WalkCase {
    const char* name;
    QByteArray data;
    // A component count, or NoVerdict where the walk must give up.
    int expected;
};

} // namespace

TEST(JpegComponentCheck, WalksMarkersToTheFrameHeader)
{
    // 0xC4, 0xC8 and 0xCC lie among the SOFn codes yet start no frame. The fill case drops the
    // frame's own 0xFF with mid(1), as the last fill byte serves as its prefix. After the length
    // of 1 a four-component frame follows, so a walk that went on would return 4. left(7) ends
    // after the height, before the count.
    const WalkCase cases[] = {
        {"baseline RGB", kSoi + kApp0 + frame(0xC0, 3), 3},
        {"progressive CMYK", kSoi + kApp0 + frame(0xC2, 4), 4},
        {"grey", kSoi + frame(0xC1, 1), 1},
        {"fill bytes before a marker", kSoi + bytes({0xFF, 0xFF, 0xFF}) + frame(0xC0, 3).mid(1), 3},
        {"junk between segments", kSoi + bytes({0x00, 0x12}) + frame(0xC0, 4), 4},
        {"standalone markers carry no length", kSoi + bytes({0xFF, 0xD0, 0xFF, 0x01, 0xFF, 0xD9}) + frame(0xC3, 1), 1},
        {"Huffman table is no frame", kSoi + bytes({0xFF, 0xC4, 0x00, 0x05, 1, 2, 3}) + frame(0xC0, 3), 3},
        {"arithmetic conditioning is no frame", kSoi + bytes({0xFF, 0xCC, 0x00, 0x04, 0, 4}) + frame(0xC9, 4), 4},
        {"JPG extension marker is no frame", kSoi + bytes({0xFF, 0xC8, 0x00, 0x04, 0, 1}) + frame(0xCF, 1), 1},
        {"not a JPEG", bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A}), JpegComponentCheck::NoVerdict},
        {"empty", QByteArray(), JpegComponentCheck::NoVerdict},
        {"markers end before a frame", kSoi + kApp0, JpegComponentCheck::NoVerdict},
        {"length below two ends the walk", kSoi + bytes({0xFF, 0xE1, 0x00, 0x01}) + frame(0xC0, 4),
         JpegComponentCheck::NoVerdict},
        {"segment runs past the end", kSoi + bytes({0xFF, 0xE1, 0x7F, 0xFF, 0x00}), JpegComponentCheck::NoVerdict},
        {"frame header cut short", kSoi + frame(0xC0, 3).left(7), JpegComponentCheck::NoVerdict},
    };
    for (const WalkCase& c : cases)
        EXPECT_EQ(countOf(c.data), c.expected) << c.name;
}

TEST(JpegComponentCheck, ReadsRealFiles)
{
    EXPECT_EQ(JpegComponentCheck::componentCount(QString::fromStdString(photoPath("coffee.jpg"))), 3);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The content decides, not the name.
    const QString path = dir.filePath("cmyk.png");
    ASSERT_TRUE(workerfixtures::writeFile(path, workerfixtures::bytes(testimages::cmykJpeg(64, 48))));
    EXPECT_EQ(JpegComponentCheck::componentCount(path), 4);

    // Never created in the folder, so the open itself has to fail.
    EXPECT_EQ(JpegComponentCheck::componentCount(dir.filePath("missing.jpg")), JpegComponentCheck::NoVerdict);
}

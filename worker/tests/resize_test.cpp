// The resize a job asks for, in the platform's save-settings terms, and the size it is based on.

#include "ResizeConfiguration.h"

#include "TestImages.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

using ResizeConfiguration::ByHeight;
using ResizeConfiguration::ByWidth;

// One row of the table: the job's mode and value, the image's w and h, then the expected result.
// The side that does not drive the resize is expected as 0, and so are all three figures when
// enabled is false.
struct ResizeCase {
    const char* name;
    ResizeMode mode;
    int value, w, h;
    bool enabled;
    int resizeMode, width, height;
};

} // namespace

TEST(ResizeConfiguration, FollowsTheResizeTable)
{
    // Percent rows scale the width and drop the fraction: 1001 * 33 / 100 gives 330. The short
    // side may not fall below 32, so 300x200 at 10 percent would be 30x20 and becomes 32 high,
    // hence 48 wide. The 100,000 px row has a product of 9,000,000,000, which overflows a 32-bit
    // int before the division by 100. On a square, Long and Short both settle on the width.
    const ResizeCase cases[] = {
        {"no resize", ResizeMode::None, 50, 300, 200, false, 0, 0, 0},
        {"value 0", ResizeMode::Scale, 0, 300, 200, false, 0, 0, 0},
        {"negative value", ResizeMode::Width, -5, 300, 200, false, 0, 0, 0},
        {"percent keeps a 32 px short side", ResizeMode::Scale, 10, 300, 200, true, ByWidth, 48, 0},
        {"percent of a large portrait", ResizeMode::Scale, 50, 4000, 6000, true, ByWidth, 2000, 0},
        {"percent of a small portrait", ResizeMode::Scale, 10, 200, 300, true, ByWidth, 32, 0},
        {"percent truncates", ResizeMode::Scale, 33, 1001, 1000, true, ByWidth, 330, 0},
        {"percent on a 100,000 px side", ResizeMode::Scale, 90000, 100000, 100000, true, ByWidth, 90000000, 0},
        {"fit width", ResizeMode::Width, 640, 300, 200, true, ByWidth, 640, 0},
        {"fit height", ResizeMode::Height, 480, 300, 200, true, ByHeight, 0, 480},
        {"long side of a square", ResizeMode::Long, 1000, 500, 500, true, ByWidth, 1000, 0},
        {"long side of a portrait", ResizeMode::Long, 1000, 400, 600, true, ByHeight, 0, 1000},
        {"short side of a landscape", ResizeMode::Short, 800, 600, 400, true, ByHeight, 0, 800},
        {"short side of a square", ResizeMode::Short, 800, 500, 500, true, ByWidth, 800, 0},
        {"unknown mode keeps the width", static_cast<ResizeMode>(7), 100, 300, 200, true, ByWidth, 300, 0},
    };
    // The row's name is attached to each check, because a failure inside the loop would otherwise
    // not tell which case broke.
    for (const ResizeCase& c : cases) {
        const ResizeConfiguration::Resize r = ResizeConfiguration::forImage(c.mode, c.value, c.w, c.h);
        EXPECT_EQ(r.enabled, c.enabled) << c.name;
        EXPECT_EQ(r.mode, c.resizeMode) << c.name;
        EXPECT_EQ(r.width, c.width) << c.name;
        EXPECT_EQ(r.height, c.height) << c.name;
    }
}

TEST(ResizeConfiguration, ReadsTheUprightSizeFromTheHeader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct {
        const char* name;
        const char* type;
        // This is the EXIF orientation. Values 5 and 6 swap the axes, so the stored 40x30 must be
        // reported as 30x40, while 1 and 3 leave it as 40x30.
        int orientation;
        int w, h;
    } files[] = {
        {"plain.jpg", imageio::kTypeJPEG, 1, 40, 30},
        {"turned.jpg", imageio::kTypeJPEG, 6, 30, 40},
        {"mirrored.tif", imageio::kTypeTIFF, 5, 30, 40},
        {"upside-down.png", imageio::kTypePNG, 3, 40, 30},
    };
    for (const auto& f : files) {
        imageio::Properties props;
        props.set(imageio::kPropOrientation, imageio::PropertyValue(f.orientation));
        const std::string path = dir.filePath(f.name).toStdString();
        auto destination = imageio::ImageDestination::createWithFile(path, f.type);
        ASSERT_TRUE(destination) << f.name;
        destination->addImage(testimages::pattern(40, 30), props);
        // The file must be finalized before readImageSize opens it by path below.
        ASSERT_TRUE(destination->finalize()) << f.name;
        int w = 0, h = 0;
        ASSERT_TRUE(ResizeConfiguration::readImageSize(dir.filePath(f.name), w, h)) << f.name;
        EXPECT_EQ(w, f.w) << f.name;
        EXPECT_EQ(h, f.h) << f.name;
    }
    // The name promises a JPEG but the content is three letters, so this failure has to come from
    // the header; the missing file covers the failure to open.
    ASSERT_TRUE(testimages::writeFile(dir.filePath("text.jpg").toStdString(), {'n', 'o', 't'}));
    int w = 7, h = 7;
    EXPECT_FALSE(ResizeConfiguration::readImageSize(dir.filePath("text.jpg"), w, h));
    EXPECT_FALSE(ResizeConfiguration::readImageSize(dir.filePath("missing.jpg"), w, h));
}

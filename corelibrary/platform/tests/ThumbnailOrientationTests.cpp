// A thumbnail stored in any EXIF orientation comes out upright: every upright pixel is the stored
// pixel the EXIF definition of that orientation names.
#include "platform/QLMVPlatform.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

namespace {

TEST(ThumbnailOrientation, EveryExifOrientationIsTurnedUpright)
{
    const int W = 3, H = 2; // no two pixels alike, and not square
    QImage stored(W, H, QImage::Format_RGB888);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            stored.setPixel(x, y, qRgb(40 * x + 10, 100 * y + 20, 7));
    // Where the upright pixel (X, Y) lies in the stored image, for orientations 1 to 8.
    struct Case {
        int orientation;
        bool swapsSides;
        int (*sx)(int X, int Y);
        int (*sy)(int X, int Y);
    } cases[] = {
        {1, false, [](int X, int) { return X; }, [](int, int Y) { return Y; }},
        {2, false, [](int X, int) { return W - 1 - X; }, [](int, int Y) { return Y; }},
        {3, false, [](int X, int) { return W - 1 - X; }, [](int, int Y) { return H - 1 - Y; }},
        {4, false, [](int X, int) { return X; }, [](int, int Y) { return H - 1 - Y; }},
        {5, true, [](int, int Y) { return Y; }, [](int X, int) { return X; }},
        {6, true, [](int, int Y) { return Y; }, [](int X, int) { return H - 1 - X; }},
        {7, true, [](int, int Y) { return W - 1 - Y; }, [](int X, int) { return H - 1 - X; }},
        {8, true, [](int, int Y) { return W - 1 - Y; }, [](int X, int) { return X; }},
    };
    for (const Case& c : cases) {
        const QImage upright = QLMVPlatform::uprightForExifOrientation(stored, c.orientation);
        ASSERT_EQ(upright.size(), c.swapsSides ? QSize(H, W) : QSize(W, H)) << c.orientation;
        for (int Y = 0; Y < upright.height(); ++Y)
            for (int X = 0; X < upright.width(); ++X)
                EXPECT_EQ(upright.pixel(X, Y), stored.pixel(c.sx(X, Y), c.sy(X, Y)))
                    << "orientation " << c.orientation << " at " << X << "," << Y;
    }
    for (int other : {0, 9, -1})
        EXPECT_EQ(QLMVPlatform::uprightForExifOrientation(stored, other), stored) << other;
}

} // namespace

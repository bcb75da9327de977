// The full-scale correction records the photograph's ISO in the base layer of the stack it is given:
// any ISO but 0, the unknown -1 included; 0 leaves the layer as it was.
#include "PlatformTestSupport.h"

#include "parameters/ParametersLVStack.h"
#include "platform/BitmapUtils.h"
#include "platform/ILMVPlatform.h"
#include "platform/LMVPlatformImpl.h"
#include "platform/QLMVPlatform.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace platformtest;

namespace {

// Runs the full-scale correction several times over one four-layer stack and reads back the ISO it
// leaves in layers 0 and 1. The stack is carried from case to case while the bitmap is decoded
// anew, so the order of the cases is part of the test.
TEST(FullScaleIso, StoredInTheBaseLayerUnlessZero)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.jpg"));
    ASSERT_TRUE(photo(QStringLiteral("coffee.jpg")).scaled(320, 240).save(in, "JPEG"));
    struct Release {
        // The platform is given back through its own Release(), also when an ASSERT leaves the
        // test early.
        void operator()(ILMVPlatform* p) const { p->Release(); }
    };
    std::unique_ptr<ILMVPlatform, Release> platform(LmvPlatformCreate(
        "Lumivo Fleetrun v5", QLMVPlatform::defaultLibraryFolder().toUtf8().constData(), "", "", false, 0));
    LMVPlatformImpl* impl = static_cast<LMVPlatformImpl*>(platform.get());
    ParametersLVStack stack(4);
    const LMVParams layer = defaultCorrection();
    stack.layer(0)->FromLMVParams(&layer);
    EXPECT_EQ(stack.layer(0)->iISO, -1) << "unknown until a save records it";
    struct Case {
        // Each 0 must show the value of the case before it: after 400 it still reads 400, after -1
        // it still reads -1.
        int iso, stored;
    } cases[] = {{400, 400}, {0, 400}, {-1, -1}, {0, -1}, {3200, 3200}};
    for (const Case& c : cases) {
        imageio::BitmapRef bitmap = BitmapUtils::sRGBA8imageFromFileName(in, nullptr, nullptr, nullptr, nullptr,
                                                                         nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(BitmapUtils::processFullScaleImage(*bitmap, &stack, c.iso, QString(), false, nullptr, impl, nullptr),
                  0);
        EXPECT_EQ(stack.layer(0)->iISO, c.stored) << c.iso;
        EXPECT_EQ(stack.layer(1)->iISO, -1) << "only the base layer";
    }
}

} // namespace

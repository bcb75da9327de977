// The RAW decoder wrapper over Debian's LibRaw, loaded by path as an outside RAW library would be,
// on a linear DNG the test writes; the platform's RAW entry points and its RAW route; the helpers
// of the SDK back end; and the RAW SDK handle, which finds no SDK on this system.
#include "PlatformTestSupport.h"

#include "../../imageio/tests/TestImages.h"
#include "document/QLMVParams.h"
#include "parameters/LMVRawEngine.h"
#include "platform/AutoVarivoHandle.h"
#include "platform/ILMVPlatform.h"
#include "platform/QLMVPlatform.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace platformtest;

namespace {

// One RAW library handle is lent first to engines built directly on it and then to the platform's
// entry points, so both layers face the same kind of written DNG. Library opens the handle and
// closes it when its scope ends. It is declared ahead of the engines and the platform that borrow
// the handle, because locals are destroyed in reverse order and the borrowers must go first. The
// test of parameters and helpers opens no library, since it works on plain values.
struct Library {
    void* handle = LibRawEngine::initLibRaw(LUMIVO_LIBRAW_PATH);
    ~Library() { LibRawEngine::terminateLibRaw(handle); }
};

// The file name is fixed, so a second call in the same directory would overwrite the first file.
// The path is good only while the caller's QTemporaryDir lives. The default 64 x 48 is the size
// the tests expect back from the decoder.
QString dngFile(const QTemporaryDir& dir, int w = 64, int h = 48)
{
    const QString path = dir.filePath(QStringLiteral("shot.dng"));
    testimages::writeFile(path.toStdString(), testimages::linearDng(w, h));
    return path;
}

TEST(RawLibrary, LoadsOnlyALibraryWithTheLibRawInterface)
{
    Library libraw;
    EXPECT_NE(libraw.handle, nullptr);
    EXPECT_EQ(LibRawEngine::initLibRaw(LUMIVO_LIB_DIR "/libRedEye.so"), nullptr) << "no libraw_init: closed again";
    EXPECT_EQ(LibRawEngine::initLibRaw("/nonexistent/libraw.so"), nullptr);
    // Library's destructor terminates whatever handle it got, so a null one from a failed load has
    // to be accepted.
    EXPECT_EQ(LibRawEngine::terminateLibRaw(nullptr), 0);
    // The same path is loaded again while the first handle is still open, so two handles exist
    // side by side.
    LibRawEngine scoped(LUMIVO_LIBRAW_PATH);
    EXPECT_NE(scoped.handle(), nullptr);
}

TEST(RawEngine, DevelopsADngAtEightAndSixteenBits)
{
    Library libraw;
    ASSERT_NE(libraw.handle, nullptr);
    QTemporaryDir dir;
    const QString dng = dngFile(dir);
    LMVRawEngine engine(LMVRAWENGINE_LIBRAW, libraw.handle);
    char text[1000];
    EXPECT_FALSE(engine.getCameraModelString(text)) << "nothing open yet";
    // With no file open the size must read as 0, not as a leftover value.
    EXPECT_EQ(engine.imageFinalW(), 0);
    ASSERT_TRUE(engine.initWithFile(dng.toUtf8().constData()));
    EXPECT_EQ(engine.imageFinalW(), 64);
    EXPECT_EQ(engine.imageFinalH(), 48);
    ASSERT_TRUE(engine.getCameraModelString(text));
    // The model string is make and model joined by one space. The platform reports its camera name
    // in the same form further down.
    EXPECT_STREQ(text, (engine.cameraMake() + " " + engine.cameraModel()).c_str());
    EXPECT_EQ(engine.cameraMake(), "Lumo");

    LMVRAWParams params;
    LMVRawEngine::setToDefault(&params);
    LMVImageTransfer image{};
    ASSERT_TRUE(engine.deliverImage(2, 0, &image, &params, nullptr));
    EXPECT_EQ(image.format, 0);
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 48);
    // Three channels of one byte each; at sixteen bits the same pixel takes 3 x 2 = 6 bytes.
    EXPECT_EQ(image.bytesPerPixel, 3);
    // The DNG's red rises from left to right and its green from top to bottom.
    const uint8_t* row = image.data[0] + size_t(24) * image.stride;
    // Row 24 is half-way down. Red at column 4 is byte 12 of the row and at column 60 it is byte
    // 180, so the rise is measured well apart.
    EXPECT_LT(row[3 * 4], row[3 * 60]);
    // Green of column 32 is byte 32 x 3 + 1 = 97, compared between rows 0 and 44. Rows are reached
    // through the stride, as they may be longer than width times pixel size.
    EXPECT_LT(image.data[0][32 * 3 + 1], image.data[0][size_t(44) * image.stride + 32 * 3 + 1]);
    EXPECT_FALSE(engine.needsRawConversion(&params)) << "the developed image serves the same settings";
    // iExtra decides the output depth, so changing it alone makes the image already developed
    // unfit and asks for a new conversion.
    params.iExtra = 1;
    EXPECT_TRUE(engine.needsRawConversion(&params));
    ASSERT_TRUE(engine.deliverImage(2, 0, &image, &params, nullptr));
    EXPECT_EQ(image.format, 1);
    EXPECT_EQ(image.bytesPerPixel, 6);
    // The buffer is given back with free, so the engine has to allocate it with malloc and not
    // with new.
    std::free(image.data[0]);

    LMVRawEngine notRaw(LMVRAWENGINE_LIBRAW, libraw.handle);
    const QString png = dir.filePath(QStringLiteral("plain.png"));
    photo(QStringLiteral("coffee.jpg")).save(png);
    EXPECT_FALSE(notRaw.initWithFile(png.toUtf8().constData()));
    // File and library handle are the ones that worked above and only the engine kind differs, so
    // the refusal comes from the kind alone.
    LMVRawEngine sdk(LMVRAWENGINE_VARIVO, libraw.handle);
    EXPECT_FALSE(sdk.initWithFile(dng.toUtf8().constData())) << "no RAW SDK on this system";
}

TEST(RawEngine, ParametersAndHelpers)
{
    // None of the calls below needs a RAW library, so a null handle serves.
    LMVRawEngine engine(LMVRAWENGINE_LIBRAW, nullptr);
    LMVRAWParams in, out;
    LMVRawEngine::setToDefault(&in);
    EXPECT_TRUE(in.bEnabled);
    EXPECT_EQ(in.iTemperature, 6500);
    EXPECT_EQ(in.iHighlightRange, 25);
    in.bExposure = true;
    in.fExposure = 10.0f; // outside 0.25..8
    in.bHighlights = false;
    in.iHighlights = 40;
    // The call writes to both records: it corrects flags in the input and puts the effective
    // values in the output. Exposure 10 lies above 8, so its flag goes off and 0 comes out;
    // highlights are flagged off, so their 40 comes out as 0 too.
    engine.applyFlagsToParams(&out, &in);
    EXPECT_FALSE(in.bExposure) << "an exposure outside 0.25..8 switches exposure off";
    EXPECT_EQ(out.fExposure, 0.0f);
    EXPECT_EQ(out.iHighlights, 0);
    in.bEnabled = false;
    in.iExtra = 1;
    in.iTemperature = 3000;
    // With bEnabled off the 3000 gives way to the default 6500, but iExtra passes through, because
    // it selects the output depth and is no correction.
    engine.applyFlagsToParams(&out, &in);
    EXPECT_EQ(out.iTemperature, 6500) << "disabled: the defaults";
    EXPECT_EQ(out.iExtra, 1);

    struct Rational {
        double value;
        int64_t n, d;
    };
    // The result is a short fraction close to the value, not an exact one: 355/113 is 3.14159292,
    // about 0.0000003 from the input. A negative value carries its sign on the numerator. -3e9,
    // which lies below the signed 32-bit range, gives 0/1 like zero itself.
    for (const Rational& r : {Rational{0.5, 1, 2}, Rational{1.0 / 3.0, 1, 3}, Rational{3.14159265, 355, 113},
                              Rational{0.0, 0, 1}, Rational{-3e9, 0, 1}, Rational{2.8, 14, 5}, Rational{-0.25, -1, 4}}) {
        // No row expects -7, so an output that is left unwritten fails the comparison.
        int64_t n = -7, d = -7;
        LMVRawEngine::rationalFromFloat(r.value, &n, &d);
        EXPECT_EQ(n, r.n) << r.value;
        EXPECT_EQ(d, r.d) << r.value;
    }

    struct Tag {
        const char* name;
        int32_t tag, type;
        bool skip;
    };
    // The numbers are the TIFF and Exif tags, such as 271 for the make and 33437 for the f-number.
    // Rows to be skipped hold 0 for tag and type, which are not compared.
    for (const Tag& t : {Tag{"TIFFTAG_MAKE", 271, TiffTagItem::Text, false}, Tag{"TIFFTAG_FNUMBER", 33437, 4, false},
                         Tag{"TIFFTAG_EXPOSUREBIAS", 37380, 9, false}, Tag{"TIFFTAG_SCENETYPE", 41729, 6, false},
                         Tag{"TIFFTAG_ISO", 34855, 2, false}, Tag{"TIFFTAG_XRESOLUTIONRAT", 0, 0, true},
                         Tag{"EL_FILETYPE", 0, 0, true}, Tag{"TIFFTAG_LENS", 0, 0, true}}) {
        // Each item carries text, integer and value together, so the type chosen from the name
        // alone decides which of them is used.
        VarivoTagItem in;
        in.name = t.name;
        in.text = "Lumo";
        in.integer = 0x1234;
        in.value = t.type == 9 ? -1.0 / 3.0 : 2.8;
        const TiffTagItem item = LMVRawEngine::tiffTagItemFromVarivoTagItem(in);
        EXPECT_EQ(item.skip, t.skip) << t.name;
        if (t.skip)
            continue;
        EXPECT_EQ(item.tag, t.tag) << t.name;
        EXPECT_EQ(item.type, t.type) << t.name;
        if (t.type == TiffTagItem::Text) {
            EXPECT_EQ(item.text, "Lumo");
        } else if (t.type == TiffTagItem::UnsignedRational) {
            // 2.8 is 14/5. Cross-multiplying accepts the fraction whether or not it is reduced,
            // and the check for -1/3 below works the same way.
            EXPECT_EQ(item.numerator * 5, item.denominator * 14);
        } else if (t.type == TiffTagItem::SignedRational) {
            EXPECT_EQ(item.signedNumerator * 3, -item.signedDenominator);
        } else if (t.type == TiffTagItem::Byte) {
            // Only the low byte of 0x1234 fits a byte tag.
            EXPECT_EQ(item.integer, 0x34);
        }
    }
}

TEST(RawEngine, PlatformEntryPointsAndItsRawRoute)
{
    Library libraw;
    ASSERT_NE(libraw.handle, nullptr);
    QTemporaryDir dir;
    const QString dng = dngFile(dir);
    std::string make, model;
    EXPECT_FALSE(LmvPlatformRawIsSupported(dng.toUtf8().constData(), &make, &model, nullptr));
    // The library handle is good here, so the refusal is due to the missing make and model
    // strings.
    EXPECT_FALSE(LmvPlatformRawIsSupported(dng.toUtf8().constData(), nullptr, nullptr, libraw.handle));
    ASSERT_TRUE(LmvPlatformRawIsSupported(dng.toUtf8().constData(), &make, &model, libraw.handle));
    EXPECT_EQ(make, "Lumo");
    EXPECT_FALSE(model.empty());
    // This handle is separate from the one in libraw and is terminated on its own.
    void* handle = LmvPlatformRawInit(LUMIVO_LIBRAW_PATH, nullptr, nullptr, nullptr);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(LmvPlatformRawTerminate(handle), 0);

    // Load and save with a RAW library handle: the file is developed by the library.
    QLMVPlatform platform(QLMVPlatform::NoPrecalc);
    ASSERT_EQ(platform.loadImageFromFile(dng, nullptr, 32, nullptr, libraw.handle, nullptr), 0);
    bool isRaw = false;
    std::string camera, lens;
    int w = 0, h = 0;
    ASSERT_EQ(platform.getImageProperties(&isRaw, &camera, &lens, &w, &h, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(isRaw);
    EXPECT_EQ(camera, make + " " + model);
    EXPECT_EQ(w, 64);
    // Four layers are allocated but only the first gets a correction.
    QLMVParams params(4);
    params.params[0] = defaultCorrection();
    JobSetup job;
    LMVDetector detector{};
    const QString out = dir.filePath(QStringLiteral("developed.jpg"));
    ASSERT_EQ(platform.processImageFromPath(dng, out, &params, true, &job.save, &job.crop, false, QStringLiteral("x"),
                                            nullptr, 1, 1, libraw.handle, nullptr, {}, &detector),
              0);
    EXPECT_EQ(QImage(out).size(), QSize(64, 48));
    // A thumbnail through the library at preview quality.
    LMVImageTransfer thumb{};
    // The 600 asked for is more than the image has, so the thumbnail keeps its 64 pixels and is
    // not enlarged.
    ASSERT_EQ(platform.platform()->CreateThumbnail(dng.toUtf8().constData(), 600, &thumb, nullptr, libraw.handle), 0);
    EXPECT_EQ(thumb.width, 64);
    EXPECT_EQ(platform.platform()->ReleaseThumbnail(&thumb), 0);
}

TEST(RawEngine, TheSdkHandleFindsNoSdkHere)
{
    // The capture has to start before the handle is built, because the message is logged during
    // construction.
    LogCapture log;
    AutoVarivoHandle handle;
    EXPECT_EQ(handle.handle(), nullptr);
    EXPECT_TRUE(log.text().contains(QStringLiteral("COREL handle NULL"))) << log.text().toStdString();
}

} // namespace

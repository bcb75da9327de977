// Read-outs of a loaded image: the resized copy for the AI models, histograms, the fingerprint,
// thumbnails and their hand-back, mask overlays, custom masks and the copy of a platform object.
#include "PlatformTestSupport.h"

#include "platform/ILMVPlatform.h"
#include "platform/LMVPlatformImpl.h"
#include "platform/QLMVPlatform.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using namespace platformtest;

namespace {

// Each test creates a platform object, usually loads a picture it has just written to a temporary
// directory, and compares what it reads back with values worked out from that picture. The object
// ends through Release, which this deleter calls, so a failed assertion still gives it back.
// Images travel in transfer records whose buffers belong either to the caller or to the platform,
// and several tests settle which side frees them. The plug-in test takes the object out of its
// smart pointer, because there it has to be released twice.
struct PlatformDeleter {
    void operator()(ILMVPlatform* p) const { p->Release(); }
};
using Platform = std::unique_ptr<ILMVPlatform, PlatformDeleter>;

// Mode 0 analyses the image while loading and mode 2 leaves that out, which the fingerprint test
// relies on.
Platform create(int precalcMode = 0)
{
    return Platform(LmvPlatformCreate("Lumivo Fleetrun v5", QLMVPlatform::defaultLibraryFolder().toUtf8().constData(),
                                      "", "", false, precalcMode));
}

// QImage picks the format from the name's suffix. The default PNG is lossless, which the exact
// histogram bins need. A second picture in the same directory needs another name, or it replaces
// the first.
QString imageFile(const QTemporaryDir& dir, const QImage& image, const char* name = "in.png")
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    image.save(path);
    return path;
}

// Answers 0 on success and -1 when the object can't load, for instance after its release.
int load(ILMVPlatform* p, const QString& path, int preview)
{
    return p->LoadImageFromPath(path.toUtf8().constData(), nullptr, preview, nullptr, nullptr, nullptr, nullptr);
}

TEST(Readouts, ResizedCopyForTheModels)
{
    QTemporaryDir dir;
    Platform platform = create();
    ASSERT_EQ(load(platform.get(), imageFile(dir, photo(QStringLiteral("chelsea.jpg")).scaled(1600, 1200), "in.jpg"), 1600), 0);
    LMVImageTransfer out{};
    // A null data[0] makes the call fill in only the size, stride and pixel size. The last
    // argument keeps the aspect: 1600 x 1200 brought down to a height of 224 is 298.67 wide, cut
    // to 298.
    ASSERT_EQ(platform->CopyImageResizedForAI(&out, true, 224, true), 0) << "no buffer: a size query";
    EXPECT_EQ(out.width, 298);
    EXPECT_EQ(out.height, 224);
    EXPECT_EQ(out.stride, out.bytesPerPixel * 298);
    // Without the aspect flag the picture is stretched to a square. This is still a size query, as
    // data[0] is null, and it must come first because the buffer below is sized from its stride
    // and height.
    ASSERT_EQ(platform->CopyImageResizedForAI(&out, true, 224, false), 0);
    EXPECT_EQ(out.width, 224);
    EXPECT_EQ(out.height, 224);
    std::vector<uint8_t> pixels(size_t(out.stride) * out.height, 0);
    out.data[0] = pixels.data();
    ASSERT_EQ(platform->CopyImageResizedForAI(&out, true, 224, false), 0);
    // The buffer started as zeros, so one non-zero byte is enough to show that pixels arrived.
    EXPECT_NE(std::count(pixels.begin(), pixels.end(), 0), long(pixels.size())) << "the picture was written";
}

TEST(Readouts, HistogramsOfAUniformRegion)
{
    QTemporaryDir dir;
    QImage grey(200, 100, QImage::Format_RGB888);
    grey.fill(QColor(100, 150, 200));
    Platform platform = create();
    ASSERT_EQ(load(platform.get(), imageFile(dir, grey), 200), 0);
    LMV_HISTOGRAM h;
    ASSERT_EQ(platform->GetHistogram(&h, nullptr, true, 0), 0);
    // 30 + 88.5 + 22 = 140.5, cut to bin 140.
    const int lum = int(0.3 * 100 + 0.59 * 150 + 0.11 * 200);
    for (int i = 0; i < 256; ++i) {
        // The counts are scaled so that the fullest bin reads 255. With a single colour that is
        // one bin in each channel, and the others stay 0.
        EXPECT_EQ(h.red[i], i == 100 ? 255 : 0) << i;
        EXPECT_EQ(h.green[i], i == 150 ? 255 : 0) << i;
        EXPECT_EQ(h.blue[i], i == 200 ? 255 : 0) << i;
        EXPECT_EQ(h.luminance[i], i == lum ? 255 : 0) << i;
    }
    // With 1 as the last argument the histogram is smoothed. The spike at 100 drops just below 255
    // and spreads evenly to both sides, falling from bin to bin: 97 still holds something and 96
    // nothing.
    ASSERT_EQ(platform->GetHistogram(&h, nullptr, true, 1), 0);
    EXPECT_GE(h.red[100], 253);
    EXPECT_LE(h.red[100], 254);
    EXPECT_GT(h.red[99], h.red[98]);
    EXPECT_GT(h.red[98], h.red[97]);
    EXPECT_GT(h.red[97], 0);
    EXPECT_EQ(h.red[96], 0);
    EXPECT_EQ(h.red[99], h.red[101]);
    // A crop of a two-coloured image counts only its rectangle.
    QImage halves(200, 100, QImage::Format_RGB888);
    halves.fill(QColor(10, 10, 10));
    for (int y = 0; y < 100; ++y)
        for (int x = 100; x < 200; ++x)
            halves.setPixelColor(x, y, QColor(240, 240, 240));
    ASSERT_EQ(load(platform.get(), imageFile(dir, halves, "halves.png"), 200), 0);
    // The rectangle is centred at 0.75, 0.5 and is 0.4 wide and 0.8 high. On 200 pixels it runs
    // from 0.55 to 0.95, columns 110 to 190, well inside the bright half that starts at column
    // 100.
    LMVCropSettings right{false, false, 0.0f, 0.75f, 0.5f, 0.4f, 0.8f, 0.0f};
    ASSERT_EQ(platform->GetHistogram(&h, &right, true, 0), 0);
    EXPECT_EQ(h.red[240], 255);
    EXPECT_EQ(h.red[10], 0);
}

TEST(Readouts, FingerprintBeforeAnalysisIsZeros)
{
    QTemporaryDir dir;
    Platform platform = create(2); // no precalculation at load
    ASSERT_EQ(load(platform.get(), imageFile(dir, photo(QStringLiteral("coffee.jpg"))), 300), 0);
    std::string text = "x";
    // The fingerprint is appended to the string, not assigned, so the x stays in front. A caller
    // who reuses a string has to clear it first.
    ASSERT_EQ(platform->GetImageFingerprint(&text), 0);
    EXPECT_EQ(text, "x" + std::string(32, '0'));
    EXPECT_EQ(platform->GetImageFingerprint(nullptr), -1);
    // The same photo in the default mode is analysed at load, so its 32 characters are no longer
    // all zeros.
    Platform analysed = create();
    ASSERT_EQ(load(analysed.get(), imageFile(dir, photo(QStringLiteral("coffee.jpg")), "b.png"), 300), 0);
    std::string print;
    ASSERT_EQ(analysed->GetImageFingerprint(&print), 0);
    EXPECT_EQ(print.size(), 32u);
    EXPECT_NE(print, std::string(32, '0'));
}

TEST(Readouts, RemovingAllThumbnailsFreesEveryOneNotHandedBack)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("coffee.jpg"));
    ASSERT_TRUE(writeJpegWithMetadata(photo(QStringLiteral("coffee.jpg")), file, 1));
    Platform platform = create();
    // The cast holds because the factory's object is an LMVPlatformImpl; removeAllThumbnails is
    // called through that class.
    LMVPlatformImpl* impl = static_cast<LMVPlatformImpl*>(platform.get());
    LMVImageTransfer first{}, second{};
    ASSERT_EQ(platform->CreateThumbnail(file.toUtf8().constData(), 80, &first, nullptr, nullptr), 0);
    ASSERT_EQ(platform->CreateThumbnail(file.toUtf8().constData(), 60, &second, nullptr, nullptr), 0);
    ASSERT_NE(first.data[0], nullptr);
    ASSERT_NE(second.data[0], nullptr);
    // The platform clears the pointers inside the callers' own records, so it remembers where
    // those records are. A record must therefore stay alive and in place until its thumbnail is
    // handed back or removed.
    impl->removeAllThumbnails();
    EXPECT_EQ(first.data[0], nullptr);
    EXPECT_EQ(second.data[0], nullptr);
    // Forgotten as well: handing one back afterwards frees nothing twice.
    EXPECT_EQ(platform->ReleaseThumbnail(&first), 0);
    // New thumbnails are registered as before, and Release still frees them.
    LMVImageTransfer third{};
    ASSERT_EQ(platform->CreateThumbnail(file.toUtf8().constData(), 40, &third, nullptr, nullptr), 0);
    ASSERT_NE(third.data[0], nullptr);
    // The object is ended by hand because third is declared after it and would otherwise be gone
    // first, while Release still writes to that record.
    platform.reset();
    EXPECT_EQ(third.data[0], nullptr);
}

TEST(Readouts, ThumbnailsAreUprightRegisteredAndHandedBack)
{
    QTemporaryDir dir;
    const QString portrait = dir.filePath(QStringLiteral("portrait.jpg"));
    ASSERT_TRUE(writeJpegWithMetadata(photo(QStringLiteral("coffee.jpg")), portrait, 6)); // turned a quarter
    Platform platform = create();
    LMVImageTransfer thumb{};
    // 7 differs from the 6 stored in the file, so a call that wrote the orientation would show.
    int orientation = 7;
    ASSERT_EQ(platform->CreateThumbnail(portrait.toUtf8().constData(), 100, &thumb, &orientation, nullptr), 0);
    const QImage source = photo(QStringLiteral("coffee.jpg"));
    EXPECT_EQ(thumb.height, 100) << "upright: the stored width becomes the height";
    // The stored height, scaled by 100 over the stored width and cut to a whole number, becomes
    // the width.
    EXPECT_EQ(thumb.width, int(source.height() * 100 / source.width()));
    EXPECT_EQ(thumb.bytesPerPixel, 4);
    EXPECT_EQ(orientation, 7) << "left as the caller set it: the pixels are already upright";
    ASSERT_NE(thumb.data[0], nullptr);
    EXPECT_EQ(platform->ReleaseThumbnail(&thumb), 0);
    EXPECT_EQ(thumb.data[0], nullptr) << "a registered buffer is freed by the platform";
    LMVImageTransfer never{};
    // This memory belongs to the vector. The platform must go by its register and not by a
    // non-null pointer, or it would free memory it did not allocate.
    std::vector<uint8_t> mine(16);
    never.data[0] = mine.data();
    EXPECT_EQ(platform->ReleaseThumbnail(&never), 0);
    EXPECT_EQ(never.data[0], mine.data()) << "an unregistered record is left alone";
    const QString broken = dir.filePath(QStringLiteral("broken.jpg"));
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    f.close();
    LMVImageTransfer none{};
    // A file that can't be decoded leaves the record without a buffer, so there is nothing to hand
    // back.
    EXPECT_EQ(platform->CreateThumbnail(broken.toUtf8().constData(), 100, &none, nullptr, nullptr), -1);
    EXPECT_EQ(none.data[0], nullptr);
}

TEST(Readouts, MaskOverlaysOfTwoLayers)
{
    Platform platform = create();
    LMVParams layers[3];
    std::memset(layers, 0, sizeof layers);
    LMVMask masks[3] = {};
    masks[1] = LMVMask{MASK_RADIAL, 0.5f, 0.5f, 0.4f, 0.4f, 0.0f, 0.0f, 0.0f, 0.0f, false};
    masks[2] = LMVMask{MASK_TOP, 0.5f, 0.5f, 1.0f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f, false};
    LMVCropSettings crop{false, false, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f};
    LMVParamsStack stack{3, layers, masks, &crop, nullptr, 0};
    LMVImageTransfer a{}, b{};
    // Two overlays need two different layers, so naming layer 1 twice is refused.
    EXPECT_EQ(platform->CreateMask(&a, &b, &stack, 1, 1, 1.0f, 128, 1), -1);
    // The stack holds three layers, numbered 0 to 2, so index 3 is outside it. A refused call
    // leaves both records without a buffer.
    EXPECT_EQ(platform->CreateMask(&a, &b, &stack, 1, 3, 1.0f, 128, 1), -1);
    EXPECT_EQ(a.data[0], nullptr);
    // The crop covers the whole image at 1 : 1, so an aspect of 2.0 at height 128 gives a width of
    // 256 and, at four bytes a pixel, a stride of 1024.
    ASSERT_EQ(platform->CreateMask(&a, &b, &stack, 1, 2, 2.0f, 128, 1), 0);
    ASSERT_EQ(a.width, 256) << "the crop's aspect times the given one";
    ASSERT_EQ(a.height, 128);
    EXPECT_EQ(a.stride, 4 * 256);
    EXPECT_TRUE(a.fourChannels);
    // Layer A in blue: a radial mask (0 inside) shows its inside at full overlay strength 127.
    const uint8_t* centre = a.data[0] + size_t(64) * a.stride + 128 * 4;
    // Row 64, column 128 is the middle of the overlay. Byte 0 is red and byte 2 blue, and the
    // fourth byte carries the same 127 as the colour.
    EXPECT_EQ(centre[0], 0);
    EXPECT_EQ(centre[2], 127);
    EXPECT_EQ(centre[3], 127);
    const uint8_t* corner = a.data[0];
    EXPECT_EQ(corner[2], 0) << "outside the radial shape the overlay is clear";
    // Layer B in red: a top gradient (255 above) shows its upper part, not inverted.
    const uint8_t* top = b.data[0] + size_t(2) * b.stride + 128 * 4;
    // Row 2 lies just under the top edge, where the gradient is still full.
    EXPECT_EQ(top[0], 127);
    EXPECT_EQ(top[2], 0);
    const uint8_t* bottom = b.data[0] + size_t(125) * b.stride + 128 * 4;
    // Row 125 of 128 is past the gradient's end, so nothing is drawn there.
    EXPECT_EQ(bottom[0], 0);
    // Overlays are registered in the same way as thumbnails, so the same call frees them and
    // clears their pointers.
    EXPECT_EQ(platform->ReleaseThumbnail(&a), 0);
    EXPECT_EQ(platform->ReleaseThumbnail(&b), 0);
    EXPECT_EQ(a.data[0], nullptr);
}

TEST(Readouts, CustomMasksAreCopiedAndFoundBySize)
{
    Platform platform = create();
    LMVPlatformImpl* impl = static_cast<LMVPlatformImpl*>(platform.get());
    std::vector<uint8_t> first(40 * 20, 9), second(64 * 32, 200);
    // One byte a pixel, so the stride of 40 equals the width and the vector's 800 bytes hold
    // exactly 20 rows.
    LMVImageTransfer a{0, 40, 20, 40, 1, false, false, {first.data(), first.data(), first.data()}};
    LMVImageTransfer b{0, 64, 32, 64, 1, false, false, {second.data(), second.data(), second.data()}};
    platform->setCustomMask(a, b);
    first.assign(first.size(), 77); // the platform keeps its own copy
    LumivoImageTransfer found{};
    // A mask is looked up by its exact width and height. The 9 found here, after the caller's
    // buffer was overwritten with 77, proves the copy.
    ASSERT_TRUE(impl->getCustomMask(&found, 40, 20));
    EXPECT_EQ(found.data[0][0], 9);
    ASSERT_TRUE(impl->getCustomMask(&found, 64, 32));
    EXPECT_EQ(found.data[0][0], 200);
    // One column more is already another size; the nearest mask is not offered instead.
    EXPECT_FALSE(impl->getCustomMask(&found, 41, 20));
    LMVImageTransfer empty{};
    // Each call sets both slots, so b has to be passed again to keep the second mask.
    platform->setCustomMask(empty, b);
    EXPECT_FALSE(impl->getCustomMask(&found, 40, 20)) << "a mask without a buffer empties its slot";
    EXPECT_TRUE(impl->getCustomMask(&found, 64, 32));
}

TEST(Readouts, ACopySharesNothingAndStartsFromTheSourceImages)
{
    QTemporaryDir dir;
    Platform source = create();
    const QString file = dir.filePath(QStringLiteral("in.jpg"));
    ASSERT_TRUE(writeJpegWithMetadata(photo(QStringLiteral("astronaut.jpg")), file));
    ASSERT_EQ(load(source.get(), file, 200), 0);
    // The copy is a separate object with its own Release, so it gets its own smart pointer.
    Platform copy(LmvPlatformCreateCopy(source.get(), 1200, false, false));
    LMVImageTransfer s{}, c{};
    // The last argument of GetImage chooses between the preview and the full image, and the copy
    // must match the source in both.
    for (const bool full : {false, true}) {
        ASSERT_EQ(source->GetImage(&s, true, full), 0);
        ASSERT_EQ(copy->GetImage(&c, true, full), 0);
        ASSERT_EQ(c.width, s.width) << full;
        ASSERT_EQ(c.height, s.height);
        EXPECT_NE(c.data[0], s.data[0]) << "its own pixels";
        EXPECT_EQ(0, std::memcmp(c.data[0], s.data[0], size_t(s.stride) * s.height));
    }
    int w = 0, h = 0, iso = 0;
    std::string camera = "x";
    ASSERT_EQ(copy->GetImageProperties(nullptr, &camera, nullptr, &w, &h, &iso, nullptr, nullptr, nullptr, nullptr), 0);
    // s still describes the full image from the last round of the loop, so this compares the full
    // width and not the preview's.
    EXPECT_EQ(w, s.width);
    EXPECT_EQ(iso, -1) << "adopted images carry no ISO";
    EXPECT_EQ(camera, "");
    std::string print;
    ASSERT_EQ(copy->GetImageFingerprint(&print), 0);
    EXPECT_NE(print, std::string(32, '0')) << "the copy analysed its images";
    // A copy that only borrowed pixels from the source would read freed memory in the correction
    // below.
    source.reset(); // the source goes; the copy still corrects
    LMVParams layers[4];
    for (LMVParams& l : layers)
        l = defaultCorrection();
    LMVCropSettings crop{false, false, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f};
    // The stack counts one layer, so only the first of the four filled entries is applied.
    LMVParamsStack stack{1, layers, nullptr, &crop, nullptr, 0};
    LMVDetector detector{};
    EXPECT_EQ(copy->ApplyCorrection(&stack, &detector, false), 0);
    EXPECT_TRUE(detector.bDone);
    LMVImageTransfer corrected{};
    ASSERT_EQ(copy->GetImage(&corrected, false, false), 0);
    ASSERT_EQ(copy->GetImage(&c, true, false), 0);
    // The first flag of GetImage picks the original when true and the corrected image when false.
    // They have to differ, which shows that the correction took effect and left the original
    // alone.
    EXPECT_NE(0, std::memcmp(corrected.data[0], c.data[0], size_t(c.stride) * c.height));
    // Even without a source an object comes back, not null, so it can be called and still has to
    // be released.
    Platform none(LmvPlatformCreateCopy(nullptr, 1200, false, false));
    EXPECT_EQ(load(none.get(), file, 200), -1) << "a copy of nothing stays unbound";
}

} // namespace

namespace {

// Plug-in host mode: an editor's filter record can be held, but its plug-in interface is not on
// this system, so loading from and correcting for the host answer -1; the object stays for the
// host after its first Release and ends with the next.
TEST(PluginHostMode, HostCallsFailAndTheObjectStaysForTheHost)
{
    QTemporaryDir dir;
    Platform holder = create();
    // The smart pointer gives the object up because its deleter would call Release only once, and
    // this object needs two.
    ILMVPlatform* platform = holder.release();
    LMVPlatformImpl* impl = static_cast<LMVPlatformImpl*>(platform);
    int hostRecord = 0; // stands for the editor's record, which is never read here
    EXPECT_FALSE(impl->isPhotoshopPlugin());
    // The call fails and still has an effect: it stores the record, which is what makes the first
    // Release below keep the object.
    EXPECT_EQ(platform->LoadImageFromPhotoshop(&hostRecord, nullptr, 300, nullptr, true, nullptr, nullptr), -1);
    EXPECT_TRUE(impl->isPhotoshopPlugin()) << "the host's record is kept";
    EXPECT_TRUE(impl->getUsePSMM());
    EXPECT_EQ(platform->ProcessImageForPhotoshop(&hostRecord, nullptr, true, 1200, nullptr, nullptr), -1);
    // Switching colour correction on or off answers 0 even though the host itself can't be
    // reached.
    EXPECT_EQ(platform->ApplyPhotoshopColorCorrection(true), 0);
    EXPECT_EQ(platform->ApplyPhotoshopColorCorrection(false), 0);
    // An ordinary load still works while the record is held.
    ASSERT_EQ(load(platform, imageFile(dir, photo(QStringLiteral("coffee.jpg"))), 200), 0);
    EXPECT_EQ(platform->toLowRes(), 0);
    // While a host record is held, this Release shuts the object down for loading but does not
    // destroy it, so the pointer can still be used for the calls below.
    platform->Release();
    EXPECT_EQ(load(platform, imageFile(dir, photo(QStringLiteral("coffee.jpg")), "b.png"), 200), -1)
        << "released: every load fails";
    EXPECT_EQ(platform->LoadImageFromPhotoshop(&hostRecord, nullptr, 300, nullptr, true, nullptr, nullptr), -1);
    // Now the object is destroyed, and neither platform nor impl, which point to the same object,
    // may be used again.
    platform->Release(); // the host ends it
}

} // namespace

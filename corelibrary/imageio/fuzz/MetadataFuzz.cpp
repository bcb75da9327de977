// libFuzzer harness: metadata blocks and colour profiles as a photograph carries them, and their
// way into a corrected file. The first byte chooses where the rest goes:
//   0  an APP1 "Exif" segment of a small JPEG
//   1  an APP1 XMP segment of a small JPEG
//   2  an APP13 "Photoshop 3.0" (IPTC) segment of a small JPEG
//   3  an APP2 ICC profile segment of a small JPEG
//   4  an EXIF block as a HEIF file hands it over
//   5  an XMP packet
//   6  an ICC profile, then used to convert pixels into sRGB
//   7  extended XMP named by a small JPEG's main packet: the rest cut into one to three APP1
//      segments after the namespace and GUID (each with the full length and offset it brings)
// What a JPEG source yields (its properties and XMP tree) is then written the way a save writes
// it: encoded into a JPEG, a PNG and a TIFF with those properties, and the file copied with an
// XMP tree merged into it. Every answer is acceptable but a crash, a sanitizer report or a hang.
#include "imageio/Codecs.h"
#include "imageio/ImageIO.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace imageio;

namespace {

std::string g_dir;

ImageRef smallImage()
{
    static const ImageRef image = [] {
        std::vector<uint8_t> px(8 * 8 * 3);
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = uint8_t(i * 37);
        return createImage(px.data(), 8, 8, 8, 3, 8 * 3, ColorModel::RGB, AlphaInfo::None, ColorSpace::sRGB());
    }();
    return image;
}

// A small JPEG with one more segment straight after its start marker.
std::vector<uint8_t> jpegWith(uint8_t marker, const std::string& prefix, const uint8_t* data, size_t size)
{
    static const std::vector<uint8_t> base = encodeImage(smallImage(), kTypeJPEG, Properties(), nullptr);
    std::vector<uint8_t> payload(prefix.begin(), prefix.end());
    payload.insert(payload.end(), data, data + std::min<size_t>(size, 65533 - payload.size()));
    const size_t length = payload.size() + 2;
    std::vector<uint8_t> out(base.begin(), base.begin() + 2);
    out.insert(out.end(), {0xFF, marker, uint8_t(length >> 8), uint8_t(length)});
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), base.begin() + 2, base.end());
    return out;
}

// A small JPEG whose main XMP packet names extended XMP, followed by that extended XMP as the
// fuzzer made it: the first byte says into how many segments the rest is cut.
std::vector<uint8_t> jpegWithExtendedXmp(const uint8_t* data, size_t size)
{
    static const std::vector<uint8_t> base = encodeImage(smallImage(), kTypeJPEG, Properties(), nullptr);
    static const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
    const std::string main = std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                             "rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmpNote:HasExtendedXMP=\"" +
                             guid + "\"/></rdf:RDF></x:xmpmeta>";
    const auto segment = [](std::vector<uint8_t>& out, const std::string& payload) {
        const size_t length = payload.size() + 2;
        out.insert(out.end(), {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)});
        out.insert(out.end(), payload.begin(), payload.end());
    };
    std::vector<uint8_t> out(base.begin(), base.begin() + 2);
    segment(out, main);
    const size_t pieces = size ? 1 + data[0] % 3 : 1;
    const uint8_t* rest = size ? data + 1 : data;
    const size_t restSize = size ? size - 1 : 0;
    const size_t room = 65533 - 35 - guid.size();
    for (size_t i = 0; i < pieces; ++i) {
        const size_t from = restSize * i / pieces, to = restSize * (i + 1) / pieces;
        std::string payload("http://ns.adobe.com/xmp/extension/\0", 35);
        payload += guid;
        payload.append(reinterpret_cast<const char*>(rest + from), std::min(to - from, room));
        segment(out, payload);
    }
    out.insert(out.end(), base.begin() + 2, base.end());
    return out;
}

void writeBack(const Properties& props, const MetadataTree* xmp, const ImageSource& source)
{
    for (const char* type : {kTypeJPEG, kTypePNG, kTypeTIFF}) {
        std::string e;
        (void)encodeImage(smallImage(), type, props, xmp, &e);
    }
    MetadataTree merge;
    merge.setValue("dc:title", "fuzz");
    merge.setValue("photoshop:City", "Lumivo");
    CopyOptions options;
    options.mergeMetadata = true;
    options.metadata = &merge;
    std::string e;
    (void)copyImageSource(g_dir + "/copy.jpg", source, options, &e);
}

void readJpeg(const std::vector<uint8_t>& file)
{
    std::unique_ptr<ImageSource> source = ImageSource::createWithData(file);
    if (!source)
        return;
    const Properties props = source->properties();
    std::unique_ptr<MetadataTree> xmp = source->metadata();
    if (xmp) {
        (void)xmp->packet();
        (void)xmp->paths();
    }
    ImageRef image = source->createImage();
    (void)image;
    writeBack(props, xmp.get(), *source);
}

void useProfile(const uint8_t* data, size_t size)
{
    ColorSpaceRef space = ColorSpace::fromICC(std::vector<uint8_t>(data, data + size));
    if (!space)
        return;
    (void)space->equals(*ColorSpace::sRGB());
    std::vector<uint8_t> px(16 * 4 * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint8_t(i * 13);
    PixelView view;
    view.data = px.data();
    view.width = 16;
    view.height = 4;
    view.bitsPerComponent = 8;
    view.model = space->model();
    view.samplesPerPixel = space->model() == ColorModel::Gray ? 1 : space->model() == ColorModel::CMYK ? 4 : 3;
    view.bytesPerRow = size_t(view.width) * view.samplesPerPixel;
    view.alpha = AlphaInfo::None;
    view.space = space;
    std::vector<uint8_t> out(16 * 4 * 4);
    std::unique_ptr<BitmapContext> ctx = BitmapContext::create(out.data(), 16, 4, 8, 16 * 4, ColorSpace::sRGB());
    if (ctx)
        (void)ctx->drawImage(view, {0, 0, 16, 4});
    if (space->supportsOutput()) {
        ImageRef tagged = createImageCopyWithColorSpace(smallImage(), space);
        std::string e;
        (void)encodeImage(tagged, kTypeJPEG, Properties(), nullptr, &e);
        (void)encodeImageConverting(createImageCopyWithColorSpace(smallImage(), ColorSpace::sRGB()), space,
                                    kTypeJPEG, Properties(), nullptr, &e);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/lmv_metadata_fuzz_XXXXXX";
    if (!mkdtemp(dir))
        std::abort();
    g_dir = dir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t choice = data[0] % 8;
    ++data;
    --size;
    switch (choice) {
    case 0:
        readJpeg(jpegWith(0xE1, std::string("Exif\0\0", 6), data, size));
        break;
    case 1:
        readJpeg(jpegWith(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29), data, size));
        break;
    case 2:
        readJpeg(jpegWith(0xED, std::string("Photoshop 3.0\0", 14), data, size));
        break;
    case 3:
        readJpeg(jpegWith(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14), data, size));
        break;
    case 4: {
        Properties props;
        detail::propertiesFromExifBlock(std::vector<uint8_t>(data, data + size), props);
        std::string e;
        (void)encodeImage(smallImage(), kTypeJPEG, props, nullptr, &e);
        break;
    }
    case 5:
        if (std::unique_ptr<MetadataTree> tree =
                MetadataTree::fromPacket(std::string(reinterpret_cast<const char*>(data), size))) {
            (void)tree->packet();
            for (const std::string& path : tree->paths())
                (void)tree->value(path);
            std::string e;
            (void)encodeImage(smallImage(), kTypeJPEG, Properties(), tree.get(), &e);
        }
        break;
    case 6:
        useProfile(data, size);
        break;
    case 7: {
        const std::vector<uint8_t> file = jpegWithExtendedXmp(data, size);
        readJpeg(file);
        // The same tree grown past one segment: what it carried in is put together and moved out
        // with the largest property, on the encoder's road and on the merge's.
        std::unique_ptr<ImageSource> source = ImageSource::createWithData(file);
        std::unique_ptr<MetadataTree> xmp = source ? source->metadata() : nullptr;
        if (xmp) {
            xmp->setValue("dc:description", std::string(70000, 'd'));
            std::string e;
            (void)encodeImage(smallImage(), kTypeJPEG, Properties(), xmp.get(), &e);
            CopyOptions options;
            options.mergeMetadata = true;
            options.metadata = xmp.get();
            (void)copyImageSource(g_dir + "/copy.jpg", *source, options, &e);
        }
        break;
    }
    }
    return 0;
}

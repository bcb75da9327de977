/*
 * Makes the pictures, encoded files and reference colours that tests feed to the image code and
 * compare with. JPEG and PNG cases start from pattern() encoded by imageio itself and then get
 * extra segments or chunks spliced into the bytes, while the GIF is written out byte by byte. TIFF
 * and DNG cases go through a temporary file that is read back and removed, and HEIC cases are
 * collected in memory by heifFileBytes(). For colour tests, everyColour() gives the input,
 * sixteenBitResults() the lcms2 reference and rgbDifference() the distance between two results.
 * The functions keep no state between calls.
 */
#include "TestImages.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <lcms2.h>
#include <tiffio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace testimages {

// Makes a new folder of a unique name under /tmp. mkdtemp() replaces the six X's within the string
// itself, so the path is kept only after it has succeeded; a failure leaves m_path unset, which
// the destructor checks.
ScratchFolder::ScratchFolder(const std::string& prefix)
{
    std::string pattern = "/tmp/" + prefix + "_XXXXXX";
    if (mkdtemp(pattern.data()))
        m_path = pattern;
}

// Removes the folder with all that the test left in it. The overload with an error code is used so
// that a failed removal does not throw out of a destructor.
ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ignored);
}

// An sRGB image with a flat red block in its top left quarter and, around it, red rising from left
// to right and green from top to bottom over a constant blue. The plain block and the two
// directions let a test see a flip, a turn or an exchange of channels. Samples take 16 bits if
// `bits` is 16 and are written as single bytes otherwise.
imageio::ImageRef pattern(int width, int height, int bits)
{
    const int bytes = bits / 8;
    std::vector<uint8_t> px(size_t(width) * height * 3 * bytes);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t rgb[3];
            const bool block = x < width / 2 && y < height / 2;
            // The ramps run from 20 to 220: at width 48, x = 47 gives 20 + 200 * 47 / 47 = 220.
            // The max() keeps an image one pixel wide or high from dividing by zero.
            rgb[0] = block ? 230 : 20 + 200 * x / std::max(1, width - 1);
            rgb[1] = block ? 20 : 20 + 200 * y / std::max(1, height - 1);
            rgb[2] = block ? 20 : 120;
            for (int c = 0; c < 3; ++c) {
                const size_t i = (size_t(y) * width + x) * 3 + c;
                if (bits == 16) {
                    // Low bytes that differ from the high bytes, so 8-bit truncation shows.
                    const uint16_t v = uint16_t(rgb[c] * 256 + (x * 7 + y * 3 + c) % 256);
                    // i counts samples, so the byte offset is twice that. The copy stores the
                    // value in the machine's own byte order without needing the byte buffer to be
                    // aligned for uint16_t. In the block at x = 1, y = 0, red is 230 * 256 + 7 =
                    // 58887.
                    std::memcpy(px.data() + i * 2, &v, 2);
                } else {
                    px[i] = uint8_t(rgb[c]);
                }
            }
        }
    }
    return imageio::createImage(px.data(), width, height, bits, 3, size_t(width) * 3 * bytes,
                                imageio::ColorModel::RGB, imageio::AlphaInfo::None,
                                imageio::ColorSpace::sRGB());
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// A file that cannot be opened gives an empty result, and the TIFF makers below pass that on as
// their own sign of failure.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

namespace {

// Encodes a diagonal ramp straight through libjpeg, for component counts and markers that the
// caller picks. The sample of component 1 at x = 2 in row 3 is 2 * 5 + 60 + 3 = 73, before the
// loss of quality 90. libjpeg's standard error handler ends the process on a fatal error, so there
// is no failure result.
std::vector<uint8_t> plainJpeg(int width, int height, int components, J_COLOR_SPACE cs, bool adobe)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = components;
    // The colour space has to be set before jpeg_set_defaults(), which derives the file's own
    // colour space from it. The Adobe marker has to be set after, since the defaults choose a
    // value for it too.
    c.in_color_space = cs;
    jpeg_set_defaults(&c);
    c.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(width) * components);
    // jpeg_write_scanlines() advances next_scanline, which both ends this loop and shifts the ramp
    // by one level a row.
    while (c.next_scanline < c.image_height) {
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < components; ++k)
                row[size_t(x) * components + k] = uint8_t((x * 5 + k * 60 + c.next_scanline) % 256);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    // The memory destination fills in buf and size when compression finishes, so the copy must
    // come after this call. The buffer belongs to the caller, not to the compressor, and is freed
    // separately.
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(buf, buf + size);
    jpeg_destroy_compress(&c);
    std::free(buf);
    return out;
}

} // namespace

// libjpeg stores CMYK input as CMYK by default, with no change to YCCK, so the four components
// reach the file as they were given.
std::vector<uint8_t> cmykJpeg(int width, int height) { return plainJpeg(width, height, 4, JCS_CMYK, true); }
std::vector<uint8_t> grayJpeg(int width, int height) { return plainJpeg(width, height, 1, JCS_GRAYSCALE, false); }

// A JPEG whose XMP is split as the extended form asks: a main packet that names the MD5 of a
// second one, and that second packet cut into as many APP1 segments as it needs. A long
// description is what makes several segments. It goes into the XML unescaped, so it must hold no
// markup characters. Empty if the base image cannot be encoded; guidOut may be null.
std::vector<uint8_t> jpegWithExtendedXmp(const std::string& description, std::string* guidOut, int width, int height)
{
    const std::string rest =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:description><rdf:Alt>"
        "<rdf:li xml:lang=\"x-default\">" + description + "</rdf:li></rdf:Alt></dc:description></rdf:Description>"
        "</rdf:RDF></x:xmpmeta>";
    // The digest is taken over the very bytes that are later cut into chunks, as 32 upper-case hex
    // digits. A change to `rest` has to happen before this, or the guid no longer matches the
    // joined chunks.
    const std::string guid =
        QCryptographicHash::hash(QByteArray::fromStdString(rest), QCryptographicHash::Md5).toHex().toUpper().toStdString();
    if (guidOut)
        *guidOut = guid;
    const std::string main =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmpNote:HasExtendedXMP=\"" + guid + "\" xmp:Rating=\"3\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    std::vector<uint8_t> segments;
    // Appends one APP1 segment. The length field counts its own two bytes but not the marker, so a
    // payload may be 65533 bytes at most, which gives a length of 65535.
    auto segment = [&](const std::string& payload) {
        const size_t length = payload.size() + 2;
        segments.insert(segments.end(), {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length & 0xFF)});
        segments.insert(segments.end(), payload.begin(), payload.end());
    };
    // The count of 29 takes in the literal's closing zero byte, which ends the namespace in the
    // segment. Without the count the string would stop at 28 characters and the zero would be
    // lost.
    segment(std::string("http://ns.adobe.com/xap/1.0/", 29) + main);
    const auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
    };
    // What one segment has left for data after 35 bytes of namespace, 32 of guid and two numbers
    // of 4 bytes: 65458.
    constexpr size_t kChunk = 65533 - 35 - 32 - 8;
    // Each chunk repeats the guid and the full length and adds its own offset, so a reader can
    // join them. 100000 bytes make two segments, at offset 0 with 65458 bytes and at offset 65458
    // with 34542.
    for (size_t offset = 0; offset < rest.size(); offset += kChunk)
        segment(kExtendedXmpNamespace + guid + be32(uint32_t(rest.size())) + be32(uint32_t(offset)) +
                rest.substr(offset, kChunk));
    std::vector<uint8_t> jpeg = imageio::encodeImage(pattern(width, height), imageio::kTypeJPEG, imageio::Properties(), nullptr);
    if (jpeg.size() < 2)
        return {};
    // Straight after the two bytes of the start-of-image marker, so the XMP stands in front of the
    // segments the encoder wrote.
    jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
    return jpeg;
}

// The payloads of the segments with this marker, in file order, without marker and length bytes.
// The walk begins after the start-of-image marker and ends at the start of scan (0xDA), since
// entropy-coded data follows it. A length below 2 or past the end of the file also ends it, and
// what was found until then is returned.
std::vector<std::vector<uint8_t>> jpegSegments(const std::vector<uint8_t>& jpeg, uint8_t marker)
{
    std::vector<std::vector<uint8_t>> found;
    size_t p = 2;
    while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF && jpeg[p + 1] != 0xDA) {
        const size_t length = size_t(jpeg[p + 2]) << 8 | jpeg[p + 3];
        if (length < 2 || p + 2 + length > jpeg.size())
            break;
        // With length 5 the payload is the 3 bytes from p + 4, and the next segment starts at p +
        // 7.
        if (jpeg[p + 1] == marker)
            found.emplace_back(jpeg.begin() + long(p + 4), jpeg.begin() + long(p + 2 + length));
        p += 2 + length;
    }
    return found;
}

namespace {

// The file libheif writes of a context, in memory; empty on failure.
std::vector<uint8_t> heifFileBytes(heif_context* ctx)
{
    std::vector<uint8_t> out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // The callback is a plain C function pointer, so the lambda can capture nothing and gets the
    // vector through userdata. It appends, so data handed over in several pieces stays in order.
    writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
        auto* bytes = static_cast<std::vector<uint8_t>*>(userdata);
        bytes->insert(bytes->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    };
    if (heif_context_write(ctx, &writer, &out).code != heif_error_Ok)
        out.clear();
    return out;
}

} // namespace

// Encodes RGB rows of 8 bits as an HEIC with an nclx colour box of the given primaries and
// transfer, and also an ICC box if `icc` is not empty. `ok` carries the first failure past the
// later steps down to the shared release calls, and the result is then empty.
std::vector<uint8_t> heicWithColourBoxes(const uint8_t* rgb, int width, int height, int primaries, int transfer,
                                         const std::vector<uint8_t>& icc)
{
    std::vector<uint8_t> out;
    heif_image* image = nullptr;
    if (heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code != heif_error_Ok)
        return out;
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    heif_encoding_options* options = heif_encoding_options_alloc();
    int stride = 0;
    bool ok = heif_image_add_plane(image, heif_channel_interleaved, width, height, 8).code == heif_error_Ok;
    uint8_t* plane = ok ? heif_image_get_plane(image, heif_channel_interleaved, &stride) : nullptr;
    ok = plane && nclx && options && ctx;
    // Copied row by row because libheif picks the stride of its plane, which may be wider than
    // width * 3.
    for (int y = 0; ok && y < height; ++y)
        std::memcpy(plane + size_t(y) * size_t(stride), rgb + size_t(y) * size_t(width) * 3, size_t(width) * 3);
    if (ok) {
        heif_nclx_color_profile_set_color_primaries(nclx, uint16_t(primaries));
        heif_nclx_color_profile_set_transfer_characteristics(nclx, uint16_t(transfer));
        heif_nclx_color_profile_set_matrix_coefficients(nclx, 6);
        nclx->full_range_flag = 1;
        ok = heif_image_set_nclx_color_profile(image, nclx).code == heif_error_Ok &&
             (icc.empty() ||
              heif_image_set_raw_color_profile(image, "prof", icc.data(), icc.size()).code == heif_error_Ok);
        // Without these libheif leaves the nclx box out (or writes only one box of two).
        options->macOS_compatibility_workaround_no_nclx_profile = 0;
        options->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
        // The options hold only a pointer to nclx, so it must stay allocated until the image has
        // been encoded.
        options->output_nclx_profile = nclx;
    }
    ok = ok && heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
         heif_encoder_set_lossy_quality(encoder, 95).code == heif_error_Ok &&
         heif_context_encode_image(ctx, image, encoder, options, nullptr).code == heif_error_Ok;
    if (ok)
        out = heifFileBytes(ctx);
    if (encoder)
        heif_encoder_release(encoder);
    heif_encoding_options_free(options);
    heif_nclx_color_profile_free(nclx);
    heif_context_free(ctx);
    heif_image_release(image);
    return out;
}

namespace {

// libtiff writes files only: a new file of a unique name (`name` a mkstemp() pattern, which it
// fills in) opened for writing; null where it cannot be made.
TIFF* newTiffFile(char* name)
{
    const int fd = mkstemp(name);
    if (fd < 0)
        return nullptr;
    // Only the name is needed: TIFFOpen() opens the file again by itself, and the descriptor would
    // otherwise stay open.
    close(fd);
    return TIFFOpen(name, "w");
}

} // namespace

// A TIFF of several directories: pages of equal size, or one full image followed by reduced ones
// of 8 pixels a side. Where no file can be made the loop is skipped and the result is empty.
std::vector<uint8_t> tiffOfPages(int pages, bool reducedAfterFirst)
{
    char name[] = "/tmp/lmv_pages_XXXXXX";
    TIFF* tif = newTiffFile(name);
    for (int page = 0; tif && page < pages; ++page) {
        const bool reduced = reducedAfterFirst && page > 0;
        // A page is large enough for the engine to correct (32 pixels on a side and up).
        const uint32_t side = reduced ? 8 : 48;
        // With three pages, reducedAfterFirst gives the types 0, reduced, reduced, and without it
        // all three are marked as pages. A single page gets 0 either way.
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, reduced ? FILETYPE_REDUCEDIMAGE : pages > 1 && !reducedAfterFirst ? FILETYPE_PAGE : 0);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, side);
        std::vector<uint8_t> row(side * 3);
        // x counts samples here, not pixels. The page number shifts the values by 40, so pages can
        // be told apart: page 1, x = 2, y = 3 gives 40 + 18 + 15 = 73.
        for (uint32_t y = 0; y < side; ++y) {
            for (uint32_t x = 0; x < side * 3; ++x)
                row[x] = uint8_t(40 * page + 9 * x + 5 * y);
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
        // Ends this page and starts an empty directory, which is why each pass sets all the fields
        // again.
        TIFFWriteDirectory(tif);
    }
    if (tif)
        TIFFClose(tif);
    // Read only after TIFFClose(), which writes out whatever libtiff still holds.
    std::vector<uint8_t> bytes = readFile(name);
    std::remove(name);
    return bytes;
}

// Stores the RGB pixels in a layout that has to be converted back to RGB on reading: indices into
// a colour map, or Lab. Empty if the transform, the file or a row fails.
std::vector<uint8_t> tiffWithoutAlphaSample(const uint8_t* rgb, int width, int height, ColourMapLayout layout)
{
    const bool palette = layout == ColourMapLayout::Palette;
    const size_t pixels = size_t(width) * size_t(height);
    std::vector<uint8_t> samples(pixels * (palette ? 1 : 3));
    if (palette) {
        // Rounds a channel to the nearest of `steps` even levels: 128 in 6 steps is (128 * 5 +
        // 127) / 255 = 3. Six levels of red, seven of green and six of blue make 252 indices,
        // which fit a byte. The colour (255, 128, 0) has levels 5, 3 and 0, so its index is (5 * 7
        // + 3) * 6 + 0 = 228.
        auto level = [](uint8_t v, int steps) { return (v * (steps - 1) + 127) / 255; };
        for (size_t i = 0; i < pixels; ++i)
            samples[i] = uint8_t((level(rgb[i * 3], 6) * 7 + level(rgb[i * 3 + 1], 7)) * 6 + level(rgb[i * 3 + 2], 6));
    } else {
        // lcms2's 8-bit Lab holds a and b with 128 added; a TIFF holds them as signed bytes.
        cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
        cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_8, INTENT_PERCEPTUAL, 0);
        if (t) {
            cmsDoTransform(t, rgb, samples.data(), cmsUInt32Number(pixels));
            cmsDeleteTransform(t);
        }
        cmsCloseProfile(srgb);
        cmsCloseProfile(lab);
        if (!t)
            return {};
        // Flipping the top bit takes 128 away within a byte: a stored 138, which means +10,
        // becomes 10, and 118, which means -10, becomes 0xF6, or -10 as a signed byte. Lightness
        // is left alone.
        for (size_t i = 0; i < pixels; ++i) {
            samples[i * 3 + 1] ^= 0x80;
            samples[i * 3 + 2] ^= 0x80;
        }
    }
    char name[] = "/tmp/lmv_colourmap_XXXXXX";
    TIFF* tif = newTiffFile(name);
    if (!tif)
        return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, palette ? 1 : 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_CIELAB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    if (palette) {
        std::vector<uint16_t> map[3];
        // A map for 8-bit indices has 256 entries a channel, so the last four, which no pixel
        // uses, stay black.
        for (auto& m : map)
            m.assign(256, 0);
        // The reverse of the index sum above. Entry 228 gives red 228 / 42 = 5, green 228 / 6 % 7
        // = 3 and blue 228 % 6 = 0, each stretched to 16 bits: 65535, 32767 and 0. Both places
        // must change together.
        for (int i = 0; i < 6 * 7 * 6; ++i) {
            map[0][size_t(i)] = uint16_t(i / 42 * 65535 / 5);
            map[1][size_t(i)] = uint16_t(i / 6 % 7 * 65535 / 6);
            map[2][size_t(i)] = uint16_t(i % 6 * 65535 / 5);
        }
        // libtiff takes the length of the three arrays from the bits per sample, which must
        // therefore be set first. It copies them, so the map may go out of scope before the file
        // is written.
        TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    const size_t rowBytes = size_t(width) * (palette ? 1 : 3);
    bool written = true;
    for (int y = 0; y < height && written; ++y)
        written = TIFFWriteScanline(tif, samples.data() + size_t(y) * rowBytes, uint32_t(y), 0) == 1;
    TIFFClose(tif);
    std::vector<uint8_t> bytes = written ? readFile(name) : std::vector<uint8_t>();
    std::remove(name);
    return bytes;
}

std::vector<uint8_t> gifOfImages(int images, bool cutLast)
{
    // One pixel on a logical screen of one, a global table of two colours.
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0};
    for (int i = 0; i < images; ++i) {
        // A graphic control extension (a tenth of a second), then the frame: its descriptor, the
        // LZW code size and one sub-block of data.
        const uint8_t frame[] = {0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0};
        gif.insert(gif.end(), frame, frame + sizeof frame);
    }
    // The last three bytes are the two data bytes of the final frame and the zero that ends its
    // blocks. The cut file thus stops right after a block size that promises two bytes, and has no
    // trailer either. Two images give 19 + 2 * 23 - 3 = 62 bytes cut and 66 whole.
    if (cutLast && images > 0)
        gif.resize(gif.size() - 3);
    else
        gif.push_back(0x3B);
    return gif;
}

namespace {

// PNG numbers have the high byte first: 300 is written as 0, 0, 1, 44.
void putBig32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        v.push_back(uint8_t(x >> shift));
}

// A PNG chunk of this type and data, with its length and checksum.
std::vector<uint8_t> pngChunk(const char* type, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> chunk;
    putBig32(chunk, uint32_t(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The checksum covers the type and the data but not the length, hence the 4 bytes skipped at
    // the front.
    putBig32(chunk, crc32(chunk.data() + 4, chunk.size() - 4));
    return chunk;
}

} // namespace

// The CRC-32 of PNG chunks, worked out bit by bit without a table. No bytes at all give 0.
uint32_t crc32(const uint8_t* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // The subtraction makes a mask of the lowest bit, all ones if it is set and zero if not,
        // so the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c ^ 0xFFFFFFFFu;
}

// Builds an animated PNG from one encoded still, whose image data serves for every frame. With
// defaultIsFirst the still's own IDAT is frame one; otherwise it stands outside the animation and
// all frames come as fdAT. Empty if no IDAT is found.
std::vector<uint8_t> animatedPng(int frames, bool defaultIsFirst)
{
    const std::vector<uint8_t> still =
        imageio::encodeImage(pattern(16, 16), imageio::kTypePNG, imageio::Properties(), nullptr);
    // Signature and IHDR (8 + 25 bytes), then the chunks up to the image data, which is kept.
    std::vector<uint8_t> idat;
    size_t at = 33, idatAt = 0;
    // Steps from chunk to chunk by 12 + length, the 12 being length, type and checksum. It stops
    // at the first IDAT, so the frames rely on the encoder having put all the image data into that
    // one.
    while (at + 8 <= still.size()) {
        const uint32_t length = uint32_t(still[at]) << 24 | uint32_t(still[at + 1]) << 16 |
                                uint32_t(still[at + 2]) << 8 | still[at + 3];
        if (std::memcmp(still.data() + at + 4, "IDAT", 4) == 0) {
            idatAt = at;
            idat.assign(still.begin() + long(at) + 8, still.begin() + long(at) + 8 + long(length));
            break;
        }
        at += 12 + length;
    }
    if (idat.empty())
        return {};
    // The sizes written here must match the 16 by 16 pattern encoded above.
    auto frameControl = [](uint32_t sequence) {
        std::vector<uint8_t> d;
        putBig32(d, sequence);
        putBig32(d, 16); // width
        putBig32(d, 16); // height
        putBig32(d, 0);  // x offset
        putBig32(d, 0);  // y offset
        d.insert(d.end(), {0, 1, 0, 10, 0, 0}); // a tenth of a second, no disposal, no blending
        return pngChunk("fcTL", d);
    };
    std::vector<uint8_t> out(still.begin(), still.begin() + long(idatAt));
    std::vector<uint8_t> actl;
    putBig32(actl, uint32_t(frames));
    putBig32(actl, 0); // played for ever
    const std::vector<uint8_t> a = pngChunk("acTL", actl);
    // The animation control chunk has to come before the image data; byte 33 is the first place
    // after IHDR.
    out.insert(out.begin() + 33, a.begin(), a.end());
    // One counter serves both fcTL and fdAT chunks, and must rise by one in file order. Two frames
    // give fcTL 0, IDAT, fcTL 1, fdAT 2 if the default image is the first, and IDAT, fcTL 0, fdAT
    // 1, fcTL 2, fdAT 3 if not.
    uint32_t sequence = 0;
    if (defaultIsFirst) {
        const std::vector<uint8_t> f = frameControl(sequence++);
        out.insert(out.end(), f.begin(), f.end());
    }
    const std::vector<uint8_t> image = pngChunk("IDAT", idat);
    out.insert(out.end(), image.begin(), image.end());
    for (int frame = defaultIsFirst ? 1 : 0; frame < frames; ++frame) {
        const std::vector<uint8_t> f = frameControl(sequence++);
        out.insert(out.end(), f.begin(), f.end());
        std::vector<uint8_t> d;
        // An fdAT chunk is the data of an IDAT with the sequence number in front.
        putBig32(d, sequence++);
        d.insert(d.end(), idat.begin(), idat.end());
        const std::vector<uint8_t> data = pngChunk("fdAT", d);
        out.insert(out.end(), data.begin(), data.end());
    }
    const std::vector<uint8_t> end = pngChunk("IEND", {});
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

// Puts several top-level images of 64 by 64 into one HEIC, the first with a thumbnail of at most
// 16 pixels a side if asked. Any failure ends the loop and gives an empty result.
std::vector<uint8_t> heicOfImages(int images, bool thumbnail)
{
    std::vector<uint8_t> out;
    constexpr int kSide = 64;
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    bool ok = ctx && heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok;
    for (int i = 0; ok && i < images; ++i) {
        heif_image* image = nullptr;
        ok = heif_image_create(kSide, kSide, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code == heif_error_Ok &&
             heif_image_add_plane(image, heif_channel_interleaved, kSide, kSide, 8).code == heif_error_Ok;
        int stride = 0;
        uint8_t* plane = ok ? heif_image_get_plane(image, heif_channel_interleaved, &stride) : nullptr;
        // x counts samples, and each image is shifted by 60 so that a test can tell which one it
        // got: image 1, x = 2, y = 3 gives 60 + 6 + 3 = 69.
        for (int y = 0; plane && y < kSide; ++y)
            for (int x = 0; x < kSide * 3; ++x)
                plane[size_t(y) * size_t(stride) + size_t(x)] = uint8_t(60 * i + 3 * x + y);
        heif_image_handle* handle = nullptr;
        ok = plane && heif_context_encode_image(ctx, image, encoder, nullptr, &handle).code == heif_error_Ok;
        if (ok && thumbnail && i == 0)
            ok = heif_context_encode_thumbnail(ctx, image, handle, encoder, nullptr, 16, nullptr).code == heif_error_Ok;
        // Handle and image belong to this pass and are released on failure too; the context keeps
        // what was encoded.
        if (handle)
            heif_image_handle_release(handle);
        if (image)
            heif_image_release(image);
    }
    if (ok)
        out = heifFileBytes(ctx);
    if (encoder)
        heif_encoder_release(encoder);
    if (ctx)
        heif_context_free(ctx);
    return out;
}

// A small uncompressed DNG with pixels that are already RGB, not a sensor mosaic. Red rises to the
// right, green downwards and blue is constant; the identity matrix and a neutral of ones keep the
// colour data simple. Empty if the file cannot be made.
std::vector<uint8_t> linearDng(int width, int height)
{
    char name[] = "/tmp/lmv_dng_XXXXXX";
    TIFF* tif = newTiffFile(name);
    if (!tif)
        return {};
    static const uint8_t version[4] = {1, 4, 0, 0};
    static const float colorMatrix[9] = {1.0f, 0, 0, 0, 1.0f, 0, 0, 0, 1.0f};
    static const float neutral[3] = {1.0f, 1.0f, 1.0f};
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 34892); // LinearRaw
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_MAKE, "Lumo");
    TIFFSetField(tif, TIFFTAG_MODEL, "Lumo DNG Test");
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, version);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Lumo DNG Test");
    // Tags of variable length take their count before the pointer, while the version tags above
    // have a fixed four bytes and take the pointer alone.
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, colorMatrix);
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21); // D65
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<uint16_t> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // At width 64, x = 32 gives 2000 + 40000 * 32 / 64 = 22000. The ramp stays below
            // 42000, so it fits 16 bits with no clipping.
            row[size_t(x) * 3 + 0] = uint16_t(2000 + 40000 * x / width);
            row[size_t(x) * 3 + 1] = uint16_t(2000 + 30000 * y / height);
            row[size_t(x) * 3 + 2] = 12000;
        }
        TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
    }
    TIFFClose(tif);
    std::vector<uint8_t> bytes = readFile(name);
    std::remove(name);
    return bytes;
}

// Runs a tool found through PATH and waits for it. The result is its exit code, 127 if it could
// not be started, or -1 if it did not exit normally, for instance on a signal. argv must hold at
// least the tool's name.
int run(const std::vector<std::string>& argv)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // execvp() finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        // Keep the tool's chatter out of the test log.
        std::freopen("/dev/null", "w", stdout);
        execvp(args[0], args.data());
        // Reached only if execvp() failed. _exit() leaves without running the exit handlers that
        // the child inherited from the test process.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The mean difference in levels over all four samples, alpha included: one pixel that is off by 4
// in one channel gives 1. `pixels` must not be zero, as the sum is divided by it.
double meanDiffRGBA(const uint8_t* a, const uint8_t* b, size_t pixels)
{
    double sum = 0;
    for (size_t i = 0; i < pixels * 4; ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(pixels * 4);
}

imageio::PixelView rgbView(const std::vector<uint8_t>& pixels, int width, int height, int spp,
                           imageio::ColorSpaceRef space)
{
    return rgbLayout(pixels.data(), width, height, spp, space, imageio::AlphaInfo::NoneSkipLast);
}

// The place of a pixel is its colour, red in the low byte: pixel 197121, or 0x030201, is (1, 2,
// 3). PackedEveryColour looks results up by this order, so the two must stay in step.
std::vector<uint8_t> everyColour()
{
    std::vector<uint8_t> rgb(size_t(kEveryColourSide) * kEveryColourSide * 3);
    for (size_t i = 0; i < size_t(kEveryColourSide) * kEveryColourSide; ++i) {
        rgb[i * 3] = uint8_t(i);
        rgb[i * 3 + 1] = uint8_t(i >> 8);
        rgb[i * 3 + 2] = uint8_t(i >> 16);
    }
    return rgb;
}

// Describes 8-bit rows that follow one another without padding. The view only points at the data,
// which has to outlive it. `alpha` counts for four samples alone; other layouts are given no
// alpha.
imageio::PixelView rgbLayout(const uint8_t* data, int width, int height, int spp,
                             const imageio::ColorSpaceRef& space, imageio::AlphaInfo alpha)
{
    imageio::PixelView v;
    v.data = data;
    v.width = width;
    v.height = height;
    v.bitsPerComponent = 8;
    v.samplesPerPixel = spp;
    v.bytesPerRow = size_t(width) * size_t(spp);
    v.model = imageio::ColorModel::RGB;
    v.alpha = spp == 4 ? alpha : imageio::AlphaInfo::None;
    v.space = space;
    return v;
}

// The reference for the colour tests: 8-bit colours widened to 16 bits, converted by lcms2 and
// rounded back. If no transform can be made the calling test is marked as failed and the result
// stays all zero.
std::vector<uint8_t> sixteenBitResults(const imageio::ColorSpaceRef& from, const imageio::ColorSpaceRef& to,
                                       const std::vector<uint8_t>& rgb)
{
    cmsHPROFILE a = cmsOpenProfileFromMem(from->iccData().data(), cmsUInt32Number(from->iccData().size()));
    cmsHPROFILE b = cmsOpenProfileFromMem(to->iccData().data(), cmsUInt32Number(to->iccData().size()));
    cmsHTRANSFORM xf = cmsCreateTransform(a, TYPE_RGBA_16, b, TYPE_RGBA_16, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    EXPECT_NE(xf, nullptr);
    const size_t n = rgb.size() / 3;
    std::vector<uint8_t> result(rgb.size());
    constexpr size_t kChunk = 65536;
    std::vector<uint16_t> in(kChunk * 4), out(kChunk * 4);
    for (size_t at = 0; xf && at < n; at += kChunk) {
        const size_t m = std::min(kChunk, n - at);
        for (size_t i = 0; i < m; ++i) {
            // Multiplying by 257 spreads 0 to 255 over the full 16 bits, so 255 becomes 65535 and
            // 128 becomes 32896. The rounding below takes an unchanged 32896 back to 128, and its
            // largest sum still fits 32 bits.
            for (int c = 0; c < 3; ++c)
                in[i * 4 + size_t(c)] = uint16_t(rgb[(at + i) * 3 + size_t(c)] * 257);
            in[i * 4 + 3] = 65535;
        }
        cmsDoTransform(xf, in.data(), out.data(), cmsUInt32Number(m));
        for (size_t i = 0; i < m; ++i)
            for (int c = 0; c < 3; ++c)
                result[(at + i) * 3 + size_t(c)] = uint8_t((uint32_t(out[i * 4 + size_t(c)]) * 255u + 32767u) / 65535u);
    }
    if (xf)
        cmsDeleteTransform(xf);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    return result;
}

// Compares pixel by pixel up to the end of the shorter input. A pixel counts once however many
// channels differ: (10, 20, 30) against (10, 21, 28) adds one to `differing` and offers 2 for
// `largest`.
RgbDifference rgbDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    RgbDifference r;
    for (size_t i = 0; i + 2 < a.size() && i + 2 < b.size(); i += 3) {
        int d = 0;
        for (size_t k = 0; k < 3; ++k)
            d = std::max(d, std::abs(int(a[i + k]) - int(b[i + k])));
        r.differing += d > 0;
        r.largest = std::max(r.largest, d);
    }
    return r;
}

} // namespace testimages

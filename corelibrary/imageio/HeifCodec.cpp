// HEIC/HEIF through libheif: the primary image, decoded with its transformations applied, so
// the pixels come out upright and the reported orientation is 1.
#include "imageio/Codecs.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace imageio::detail {

namespace {

// Reads HEIF data through libheif to count its images, describe or decode the primary one, and
// extract its EXIF and XMP blocks. Description, decoding and metadata each start with open() on a
// local Context, whose destructor releases image, handle and context in that order on every return
// path. Decoding and description share profileOf(), so both take the colour profile from the same
// place. The two counting functions work on a bare libheif context that topLevelImages() frees.
// The only state kept between calls is the mutex-guarded map of colour spaces built from code
// points.
struct Context {
    heif_context* ctx = nullptr;
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    ~Context()
    {
        if (image)
            heif_image_release(image);
        if (handle)
            heif_image_handle_release(handle);
        if (ctx)
            heif_context_free(ctx);
    }
};

// Fills c.ctx and c.handle but leaves c.image null. After a failure c may be partly filled, which
// its destructor handles, so callers simply return.
bool open(Context& c, const uint8_t* data, size_t size, std::string& error)
{
    c.ctx = heif_context_alloc();
    if (!c.ctx) {
        error = "HEIF: out of memory";
        return false;
    }
    const Limits lim = limits();
    // Has to come before the read to apply to it. This bounds the dimensions only; the pixel count
    // is left to checkLimits() in heifDecode().
    heif_context_set_maximum_image_size_limit(c.ctx, lim.maxDimension);
    // libheif keeps pointing into data, so the buffer must outlive c.
    heif_error e = heif_context_read_from_memory_without_copy(c.ctx, data, size, nullptr);
    if (e.code != heif_error_Ok) {
        error = std::string("HEIF: ") + (e.message ? e.message : "cannot read");
        return false;
    }
    e = heif_context_get_primary_image_handle(c.ctx, &c.handle);
    if (e.code != heif_error_Ok) {
        error = std::string("HEIF: ") + (e.message ? e.message : "no primary image");
        return false;
    }
    return true;
}

// The space of a file that names its colours by code points (an nclx colour box) instead of
// embedding a profile, as many telephones write wide-gamut photographs: its primaries with the
// sRGB tone curve. Null where the box says sRGB anyway (BT.709 primaries or none named), or where
// its tone curve is not the sRGB one (HDR curves, linear light): such files are read as sRGB, as
// files without any colour box are.
ColorSpaceRef spaceOfCodePoints(heif_image_handle* h)
{
    // libheif allocates this structure, so the fields needed are copied out before it is freed
    // below, and the early returns come after that.
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(h, &nclx).code != heif_error_Ok || !nclx)
        return nullptr;
    struct Named {
        heif_color_primaries primaries;
        const char* description;
    };
    // The descriptions double as keys of the map below, so two rows with the same text would share
    // one colour space.
    static const Named kNamed[] = {
        {heif_color_primaries_ITU_R_BT_470_6_System_M, "ITU-R BT.470 System M"},
        {heif_color_primaries_ITU_R_BT_470_6_System_B_G, "ITU-R BT.470 System B, G"},
        {heif_color_primaries_ITU_R_BT_601_6, "ITU-R BT.601"},
        {heif_color_primaries_SMPTE_240M, "SMPTE 240M"},
        {heif_color_primaries_ITU_R_BT_2020_2_and_2100_0, "ITU-R BT.2020"},
        {heif_color_primaries_SMPTE_RP_431_2, "DCI-P3"},
        {heif_color_primaries_SMPTE_EG_432_1, "Display P3"},
        {heif_color_primaries_EBU_Tech_3213_E, "EBU Tech. 3213-E"},
    };
    // Stays null for primaries not in the table, BT.709 and unspecified among them, which leads to
    // the null result.
    const char* description = nullptr;
    for (const Named& n : kNamed)
        if (n.primaries == nclx->color_primaries)
            description = n.description;
    // An unspecified curve counts as sRGB, so a file that names only Display P3 primaries still
    // gets its wide-gamut space.
    const bool sRGBCurve = nclx->transfer_characteristics == heif_transfer_characteristic_IEC_61966_2_1 ||
                           nclx->transfer_characteristics == heif_transfer_characteristic_unspecified;
    const double white[2] = {nclx->color_primary_white_x, nclx->color_primary_white_y};
    const double primaries[6] = {nclx->color_primary_red_x,   nclx->color_primary_red_y,
                                 nclx->color_primary_green_x, nclx->color_primary_green_y,
                                 nclx->color_primary_blue_x,  nclx->color_primary_blue_y};
    heif_nclx_color_profile_free(nclx);
    if (!description || !sRGBCurve)
        return nullptr;
    // Written as a negated range test so that NaN is rejected too.
    for (double v : primaries)
        if (!(v > 0.0 && v < 1.0))
            return nullptr;
    if (!(white[0] > 0.0 && white[0] < 1.0 && white[1] > 0.0 && white[1] < 1.0))
        return nullptr;
    // One space per code point for the process: a profile built again carries another creation
    // time, so its bytes, by which conversions are kept, would differ from photograph to photograph.
    static std::mutex mutex;
    static std::map<std::string, ColorSpaceRef> built;
    // Held while a space is built as well, so two threads meeting the same primaries cannot both
    // create a profile.
    std::lock_guard<std::mutex> lock(mutex);
    // The lookup inserts a null entry for a new description. If building fails the entry stays
    // null and the next call tries again.
    ColorSpaceRef& space = built[description];
    if (!space)
        space = ColorSpace::withSRGBCurve(white[0], white[1], primaries, description);
    return space;
}

// The embedded profile, or else the one made from the file's colour code points; empty for sRGB.
std::vector<uint8_t> profileOf(heif_image_handle* h)
{
    std::vector<uint8_t> icc;
    const size_t n = heif_image_handle_get_raw_color_profile_size(h);
    // An absent profile or one of 64 MiB and more is not read; icc then stays empty and the code
    // points are tried.
    if (n > 0 && n < (64u << 20)) {
        icc.resize(n);
        // Clearing matters because a failed read would otherwise leave n bytes that pass for a
        // profile.
        if (heif_image_handle_get_raw_color_profile(h, icc.data()).code != heif_error_Ok)
            icc.clear();
    }
    if (icc.empty())
        if (ColorSpaceRef space = spaceOfCodePoints(h))
            icc = space->iccData();
    return icc;
}

// Top-level images only: a HEIF file's thumbnails, depth maps and alpha planes belong to one.
size_t topLevelImages(heif_context* ctx, const heif_error& read)
{
    const int n = read.code == heif_error_Ok ? heif_context_get_number_of_top_level_images(ctx) : 1;
    heif_context_free(ctx);
    return size_t(std::max(n, 1));
}

} // namespace

size_t heifImageCount(const uint8_t* data, size_t size)
{
    heif_context* ctx = heif_context_alloc();
    return ctx ? topLevelImages(ctx, heif_context_read_from_memory_without_copy(ctx, data, size, nullptr)) : 1;
}

size_t heifImageCountOfFile(const std::string& path)
{
    heif_context* ctx = heif_context_alloc();
    return ctx ? topLevelImages(ctx, heif_context_read_from_file(ctx, path.c_str(), nullptr)) : 1;
}

bool heifInfo(const uint8_t* data, size_t size, CodecInfo& info, std::string& error)
{
    Context c;
    if (!open(c, data, size, error))
        return false;
    info.width = heif_image_handle_get_width(c.handle);
    info.height = heif_image_handle_get_height(c.handle);
    // Uses the same threshold as heifDecode(), so a 10-bit file is reported as 16, the depth its
    // decoded samples have.
    info.depth = heif_image_handle_get_luma_bits_per_pixel(c.handle) > 8 ? 16 : 8;
    info.hasAlpha = heif_image_handle_has_alpha_channel(c.handle) != 0;
    // Fixed because heifDecode() asks libheif for RGB whatever the file stores.
    info.model = ColorModel::RGB;
    info.icc = profileOf(c.handle);
    return true;
}

ImageRef heifDecode(const uint8_t* data, size_t size, std::string& error)
{
    Context c;
    if (!open(c, data, size, error))
        return nullptr;
    const int w = heif_image_handle_get_width(c.handle);
    const int h = heif_image_handle_get_height(c.handle);
    // Checks the declared size before libheif decodes any pixels; the decoded size is checked
    // again below.
    if (!checkLimits(w, h, error))
        return nullptr;
    const bool alpha = heif_image_handle_has_alpha_channel(c.handle) != 0;
    const int lumaBits = heif_image_handle_get_luma_bits_per_pixel(c.handle);
    const bool deep = lumaBits > 8;
    // The 16-bit layouts are little-endian and the rows are copied bytewise, so the samples are in
    // host order on a little-endian machine.
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_decoding_options* opts = heif_decoding_options_alloc();
    heif_error e = heif_decode_image(c.handle, &c.image, heif_colorspace_RGB, chroma, opts);
    heif_decoding_options_free(opts);
    if (e.code != heif_error_Ok || !c.image) {
        error = std::string("HEIF: ") + (e.message ? e.message : "cannot decode");
        return nullptr;
    }
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(c.image, heif_channel_interleaved, &stride);
    const int iw = heif_image_get_width(c.image, heif_channel_interleaved);
    const int ih = heif_image_get_height(c.image, heif_channel_interleaved);
    const int spp = alpha ? 4 : 3;
    const int bytes = deep ? 2 : 1;
    // Rows may be padded but not short: 4000 RGBA pixels at 16 bits need a stride of at least 4000
    // * 4 * 2 = 32000. checkLimits() comes last and may set its own text, so the general message
    // is used only where error is still empty.
    if (!plane || iw <= 0 || ih <= 0 || stride < iw * spp * bytes || !checkLimits(iw, ih, error)) {
        if (error.empty())
            error = "HEIF: unexpected decoded layout";
        return nullptr;
    }
    auto image = std::make_shared<Image>();
    image->width = iw;
    image->height = ih;
    image->bitsPerComponent = deep ? 16 : 8;
    image->samplesPerPixel = spp;
    image->model = ColorModel::RGB;
    image->alpha = alpha ? AlphaInfo::Last : AlphaInfo::None;
    image->bytesPerRow = size_t(iw) * spp * bytes;
    // The memory is not cleared here; the loop below writes every byte of it.
    image->pixels.resize(image->bytesPerRow * ih);
    const int bits = heif_image_get_bits_per_pixel_range(c.image, heif_channel_interleaved);
    for (int y = 0; y < ih; ++y) {
        uint8_t* dst = image->pixels.data() + size_t(y) * image->bytesPerRow;
        // Source rows advance by stride and target rows by bytesPerRow, which drops libheif's
        // padding.
        std::memcpy(dst, plane + size_t(y) * stride, image->bytesPerRow);
        if (deep && bits > 8 && bits < 16) {
            // Scale 10- or 12-bit samples to the full 16-bit range.
            const uint32_t maxIn = (1u << bits) - 1;
            for (size_t i = 0; i < image->bytesPerRow; i += 2) {
                uint16_t v;
                std::memcpy(&v, dst + i, 2);
                // Rounds to nearest after clamping to maxIn. For 10 bits maxIn is 1023, so 1023
                // becomes 65535 and 512 becomes (512 * 65535 + 511) / 1023 = 32800. With at most
                // 15 bits the product fits in 32 bits.
                v = uint16_t((std::min<uint32_t>(v, maxIn) * 65535u + maxIn / 2) / maxIn);
                std::memcpy(dst + i, &v, 2);
            }
        }
    }
    const std::vector<uint8_t> icc = profileOf(c.handle);
    if (!icc.empty())
        image->space = ColorSpace::fromICC(icc);
    // The pixels are RGB by now, so a grey or CMYK profile cannot describe them. It is dropped
    // and, like an unreadable one, replaced by sRGB.
    if (image->space && image->space->model() != ColorModel::RGB)
        image->space = nullptr;
    if (!image->space)
        image->space = ColorSpace::sRGB();
    return image;
}

// Failures are silent and leave exif and xmp as they were. Each is filled only while empty, so the
// first usable block of a kind wins.
void heifMetadata(const uint8_t* data, size_t size, std::vector<uint8_t>& exif, std::string& xmp)
{
    Context c;
    std::string error;
    if (!open(c, data, size, error))
        return;
    const int count = heif_image_handle_get_number_of_metadata_blocks(c.handle, nullptr);
    if (count <= 0 || count > 64)
        return;
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    heif_image_handle_get_list_of_metadata_block_IDs(c.handle, nullptr, ids.data(), count);
    for (heif_item_id id : ids) {
        const char* type = heif_image_handle_get_metadata_type(c.handle, id);
        const char* contentType = heif_image_handle_get_metadata_content_type(c.handle, id);
        const size_t n = heif_image_handle_get_metadata_size(c.handle, id);
        // Skips empty blocks and those above 16 MiB before allocating; the remaining blocks are
        // still read.
        if (n == 0 || n > (16u << 20))
            continue;
        std::vector<uint8_t> block(n);
        if (heif_image_handle_get_metadata(c.handle, id, block.data()).code != heif_error_Ok)
            continue;
        // Requiring more than 4 bytes makes the offset bytes readable and leaves at least one byte
        // after them.
        if (type && std::strcmp(type, "Exif") == 0 && exif.empty() && n > 4) {
            // A 32-bit offset to the TIFF header precedes the EXIF data.
            const uint32_t off = (uint32_t(block[0]) << 24) | (uint32_t(block[1]) << 16) |
                                 (uint32_t(block[2]) << 8) | block[3];
            // The offset counts from the end of its own four bytes. With n = 100 and off = 6,
            // copying starts at byte 10 and yields 90 bytes. The sum is taken in 64 bits so that a
            // huge offset cannot wrap round and pass the test.
            if (uint64_t(off) + 4 < n)
                exif.assign(block.begin() + 4 + off, block.end());
        } else if (type && std::strcmp(type, "mime") == 0 && contentType &&
                   std::strcmp(contentType, "application/rdf+xml") == 0 && xmp.empty()) {
            xmp.assign(block.begin(), block.end());
        }
    }
}

} // namespace imageio::detail

// JPEG through libjpeg-turbo's libjpeg interface. The library's default error manager ends the
// process on a fatal error; here every fatal error jumps back to the caller, which answers with
// an error value, and every allocation of pixel memory waits until the declared size has passed
// the decoding limits.
#include "imageio/Codecs.h"
#include "imageio/ImageSource.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

namespace imageio::detail {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated = false; // the data ran out before the image was complete
};

void errorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

void emitMessage(j_common_ptr cinfo, int level)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        err->truncated = true;
    if (level < 0)
        cinfo->err->num_warnings++;
}

void silentOutput(j_common_ptr) {}

// A progressive file may repeat scans without end, each a pass over every block of the image: a
// few kilobytes of scans over a large frame keep a decoder busy for minutes. A photograph has
// about ten scans and the longest progression the standard allows about three thousand; past a
// thousand the file is refused.
constexpr int kMaxScans = 1000;

void limitScans(j_common_ptr cinfo)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number <= kMaxScans)
        return;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
    longjmp(err->jump, 1);
}

void installErrorManager(jpeg_error_mgr* pub)
{
    jpeg_std_error(pub);
    pub->error_exit = errorExit;
    pub->emit_message = emitMessage;
    pub->output_message = silentOutput;
}

ColorModel modelOf(J_COLOR_SPACE cs)
{
    switch (cs) {
    case JCS_GRAYSCALE: return ColorModel::Gray;
    case JCS_CMYK:
    case JCS_YCCK: return ColorModel::CMYK;
    default: return ColorModel::RGB;
    }
}

void densityOf(const jpeg_decompress_struct& c, double& dx, double& dy)
{
    dx = dy = 0;
    if (!c.saw_JFIF_marker || c.X_density == 0 || c.Y_density == 0)
        return;
    if (c.density_unit == 1) {
        dx = c.X_density;
        dy = c.Y_density;
    } else if (c.density_unit == 2) {
        dx = c.X_density * 2.54;
        dy = c.Y_density * 2.54;
    }
}

} // namespace

bool jpegInfo(const uint8_t* data, size_t size, CodecInfo& info, std::string& error)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = &err.pub;
    installErrorManager(&err.pub);
    if (setjmp(err.jump)) {
        error = std::string("JPEG: ") + err.message;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    info.width = int(cinfo.image_width);
    info.height = int(cinfo.image_height);
    info.depth = 8;
    info.model = modelOf(cinfo.jpeg_color_space);
    info.hasAlpha = false;
    densityOf(cinfo, info.dpiX, info.dpiY);
    JOCTET* icc = nullptr;
    unsigned int iccLen = 0;
    if (jpeg_read_icc_profile(&cinfo, &icc, &iccLen) && icc) {
        info.icc.assign(icc, icc + iccLen);
        std::free(icc);
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

namespace {

// What the caller does with the rows while they are decoded: `start` once the image is laid out
// and its profile read (before any row), `rows` after each batch of rows. Neither may leave by a
// long jump; both live in the caller, as everything with a destructor does.
struct RowHook {
    void* context = nullptr;
    void (*start)(void* context, Image& image, const std::vector<uint8_t>& icc) = nullptr;
    void (*rows)(void* context, Image& image, int first, int count) = nullptr;
    // Set by the decoder before `start`: whether the rows handed to `rows` are already the image's
    // final bytes (not where a pass over the whole image follows them).
    bool rowsFinal = true;
};

// The jump target's frame holds no object with a destructor: the image and the profile live in
// the caller.
bool decodeInto(const uint8_t* data, size_t size, Image& image, std::vector<uint8_t>& icc,
                std::string& error, RowHook* hook = nullptr)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = &err.pub;
    installErrorManager(&err.pub);
    if (setjmp(err.jump)) {
        error = std::string("JPEG: ") + err.message;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_progress_mgr progress{};
    progress.progress_monitor = limitScans;
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    if (!checkLimits(cinfo.image_width, cinfo.image_height, error)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    JOCTET* iccData = nullptr;
    unsigned int iccLen = 0;
    if (jpeg_read_icc_profile(&cinfo, &iccData, &iccLen) && iccData) {
        icc.assign(iccData, iccData + iccLen);
        std::free(iccData);
    }
    const ColorModel model = modelOf(cinfo.jpeg_color_space);
    cinfo.out_color_space = model == ColorModel::Gray ? JCS_GRAYSCALE
                            : model == ColorModel::CMYK ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    if (err.truncated) {
        // Progressive files read all their scans here.
        error = "JPEG: premature end of data";
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    image.width = int(cinfo.output_width);
    image.height = int(cinfo.output_height);
    image.bitsPerComponent = 8;
    image.samplesPerPixel = cinfo.output_components;
    image.bytesPerRow = size_t(image.width) * image.samplesPerPixel;
    image.model = model;
    image.alpha = AlphaInfo::None;
    // CMYK with an APP14 marker is stored inverted (0 = full ink): such rows are turned after the last one.
    const bool inverted = model == ColorModel::CMYK && cinfo.saw_Adobe_marker;
    // The hook sets up what it needs before the pixels are allocated: its working memory then
    // lies below them, where the next image's allocations find it again.
    if (hook)
        hook->rowsFinal = !inverted;
    if (hook && hook->start)
        hook->start(hook->context, image, icc);
    image.pixels.resize(image.bytesPerRow * image.height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[8];
        const int first = int(cinfo.output_scanline);
        const int n = int(std::min<JDIMENSION>(8, cinfo.output_height - cinfo.output_scanline));
        for (int i = 0; i < n; ++i)
            rows[i] = image.pixels.data() + size_t(cinfo.output_scanline + i) * image.bytesPerRow;
        const int got = int(jpeg_read_scanlines(&cinfo, rows, JDIMENSION(n)));
        if (err.truncated) {
            // A cut-off file would come back with its lower part grey; that is lost data.
            error = "JPEG: premature end of data";
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        if (hook && hook->rows && got > 0)
            hook->rows(hook->context, image, first, got);
    }
    if (inverted) {
        for (auto& v : image.pixels) v = uint8_t(255 - v);
    }
    // A missing EOI after complete scans is tolerated, as most readers do.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

namespace {

// The space of the decoded pixels: the embedded profile where it describes them, else the
// format's default.
ColorSpaceRef spaceOf(const std::vector<uint8_t>& icc, ColorModel model)
{
    ColorSpaceRef space = icc.empty() ? nullptr : ColorSpace::fromICC(icc);
    if (space && space->model() != model)
        space = nullptr; // a profile that does not describe the pixels is ignored
    if (!space)
        space = model == ColorModel::RGB ? ColorSpace::sRGB()
                : model == ColorModel::Gray ? ColorSpace::genericGray() : nullptr;
    return space;
}

// Converts opaque 8-bit RGB rows from the file's space into `target` right after they are
// decoded, each row in its own bytes, through the same rows converter (and so to the same bytes)
// as a drawing of the decoded image into its own rows would. Only where the converter takes the
// colour table: every row then converts, so the image never holds a mix of spaces.
struct ConvertingHook {
    ColorSpaceRef target;
    ColorSpaceRef fileSpace;
    RGBARows rows;
    bool converting = false;
};

void startConverting(void* context, Image& image, const std::vector<uint8_t>& icc)
{
    ConvertingHook& c = *static_cast<ConvertingHook*>(context);
    c.fileSpace = spaceOf(icc, image.model);
    // The rows' layout is known before their pixels exist; they are moved onto them before the
    // first row.
    PixelView layout = image.view();
    layout.data = nullptr;
    c.converting = c.fileSpace && !c.fileSpace->equals(*c.target) && c.rows.initInOwnRows(layout, c.fileSpace, c.target);
}

void convertRows(void* context, Image& image, int first, int count)
{
    ConvertingHook& c = *static_cast<ConvertingHook*>(context);
    if (!c.converting)
        return;
    c.rows.rebase(image.pixels.data());
    for (int y = first; y < first + count; ++y) {
        uint8_t* row = image.pixels.data() + size_t(y) * image.bytesPerRow;
        // Three opaque samples a pixel always take the table.
        c.rows.convertRGB(y, row);
    }
}

} // namespace

ImageRef jpegDecode(const uint8_t* data, size_t size, std::string& error)
{
    auto image = std::make_shared<Image>();
    std::vector<uint8_t> icc;
    if (!decodeInto(data, size, *image, icc, error))
        return nullptr;
    image->space = spaceOf(icc, image->model);
    return image;
}

namespace {

// The conversion into the target (where there is one) and then the caller's reader, on each batch.
struct DecodingHooks {
    ConvertingHook converting;
    DecodedRows* reader = nullptr;
    bool reading = false;
    const RowHook* hook = nullptr;
};

void startDecoding(void* context, Image& image, const std::vector<uint8_t>& icc)
{
    DecodingHooks& h = *static_cast<DecodingHooks*>(context);
    if (h.converting.target)
        startConverting(&h.converting, image, icc);
    else
        h.converting.fileSpace = spaceOf(icc, image.model);
    h.reading = h.reader && h.hook->rowsFinal;
    if (h.reading)
        h.reader->begin(image, h.converting.converting ? h.converting.target : h.converting.fileSpace);
}

void decodedRows(void* context, Image& image, int first, int count)
{
    DecodingHooks& h = *static_cast<DecodingHooks*>(context);
    convertRows(&h.converting, image, first, count);
    if (h.reading)
        h.reader->rows(image, first, count);
}

} // namespace

ImageRef jpegDecodeConverted(const uint8_t* data, size_t size, const ColorSpaceRef& target,
                             ColorSpaceRef& fileSpace, std::string& error, DecodedRows* reader)
{
    auto image = std::make_shared<Image>();
    std::vector<uint8_t> icc;
    DecodingHooks hooks;
    hooks.converting.target = target;
    hooks.reader = reader;
    RowHook hook;
    hook.context = &hooks;
    hook.start = startDecoding;
    hook.rows = decodedRows;
    hooks.hook = &hook;
    const bool hooked = target || reader;
    if (!decodeInto(data, size, *image, icc, error, hooked ? &hook : nullptr))
        return nullptr;
    fileSpace = hooked ? hooks.converting.fileSpace : spaceOf(icc, image->model);
    image->space = hooks.converting.converting ? target : fileSpace;
    return image;
}

namespace {

// The encoder's output in blocks that are never copied to grow them: the first, sized for what a
// photograph usually compresses to, is the result itself, each further one as large as all before
// it. Where the first holds everything (most photographs) nothing is copied; otherwise the blocks
// are joined into the result once, at the end. (libjpeg's memory destination copies every buffer
// it outgrows into one twice its size, and its last one then had to be copied into the result.)
struct OutputBlock {
    std::unique_ptr<uint8_t[]> bytes; // not cleared: the encoder writes every byte that is kept
    size_t size = 0, used = 0;
};

struct BlockDestination {
    jpeg_destination_mgr pub;
    PixelBytes* first = nullptr; // the result, sized without being cleared
    size_t firstUsed = 0;
    std::vector<OutputBlock>* blocks = nullptr; // those after the first
    size_t held = 0; // the bytes of all blocks so far
};

// A new block of `size` bytes for the encoder; false when it cannot be had.
bool nextBlock(BlockDestination& d, size_t size)
{
    if (d.held == 0) {
        try {
            d.first->resize(size);
        } catch (const std::bad_alloc&) {
            return false;
        }
        d.held = size;
        d.pub.next_output_byte = d.first->data();
        d.pub.free_in_buffer = size;
        return true;
    }
    OutputBlock b;
    b.bytes.reset(new (std::nothrow) uint8_t[size]);
    if (!b.bytes)
        return false;
    b.size = size;
    try {
        d.blocks->push_back(std::move(b));
    } catch (const std::bad_alloc&) {
        return false;
    }
    d.held += size;
    d.pub.next_output_byte = d.blocks->back().bytes.get();
    d.pub.free_in_buffer = size;
    return true;
}

// The current block's bytes in use, `unused` of it left over.
void blockEnds(BlockDestination& d, size_t unused)
{
    if (d.blocks->empty())
        d.firstUsed = d.first->size() - unused;
    else
        d.blocks->back().used = d.blocks->back().size - unused;
}

void initDestination(j_compress_ptr) {}

boolean emptyDestination(j_compress_ptr cinfo)
{
    auto* d = reinterpret_cast<BlockDestination*>(cinfo->dest);
    // Called only when the current block is full.
    blockEnds(*d, 0);
    if (!nextBlock(*d, d->held))
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    auto* d = reinterpret_cast<BlockDestination*>(cinfo->dest);
    blockEnds(*d, d->pub.free_in_buffer);
}

// The jump target's frame holds no object with a destructor; `converter`, when given, converts each
// batch of the image's own rows just before it is encoded.
bool encodeFrom(const Image& image, RGBARows* converter, double quality, double dpiX, double dpiY,
                const std::vector<std::pair<int, std::vector<uint8_t>>>& markers,
                PixelBytes& first, size_t& firstUsed, std::vector<OutputBlock>& blocks, std::string& error)
{
    if (image.bitsPerComponent != 8 || (image.samplesPerPixel != 3 && image.samplesPerPixel != 1)) {
        error = "JPEG: unsupported layout";
        return false;
    }
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = &err.pub;
    installErrorManager(&err.pub);
    BlockDestination dest;
    dest.first = &first;
    dest.blocks = &blocks;
    if (setjmp(err.jump)) {
        error = std::string("JPEG: ") + err.message;
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    dest.pub.init_destination = initDestination;
    dest.pub.empty_output_buffer = emptyDestination;
    dest.pub.term_destination = termDestination;
    // An eighth of the pixels' bytes holds most photographs at the usual qualities.
    if (!nextBlock(dest, std::max<size_t>(size_t(64) << 10, image.bytesPerRow * size_t(image.height) / 8)))
        ERREXIT(&cinfo, JERR_OUT_OF_MEMORY);
    cinfo.dest = &dest.pub;
    cinfo.image_width = JDIMENSION(image.width);
    cinfo.image_height = JDIMENSION(image.height);
    cinfo.input_components = image.samplesPerPixel;
    cinfo.in_color_space = image.samplesPerPixel == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Quality factor 0..1 onto libjpeg's 1..100 scale.
    int q = int(quality * 100.0 + 0.5);
    q = q < 1 ? 1 : q > 100 ? 100 : q;
    jpeg_set_quality(&cinfo, q, TRUE);
    // JFIF holds whole dots per inch in 16 bits: a resolution that rounds outside is left out.
    if (dpiX >= 0.5 && dpiY >= 0.5 && dpiX < 65535.5 && dpiY < 65535.5) {
        cinfo.write_JFIF_header = TRUE;
        cinfo.density_unit = 1;
        cinfo.X_density = UINT16(dpiX + 0.5);
        cinfo.Y_density = UINT16(dpiY + 0.5);
    }
    jpeg_start_compress(&cinfo, TRUE);
    for (const auto& m : markers)
        if (!m.second.empty() && m.second.size() <= 65533 && m.first != JPEG_APP0 + 13)
            jpeg_write_marker(&cinfo, m.first, m.second.data(), unsigned(m.second.size()));
    if (image.space && !image.space->iccData().empty())
        jpeg_write_icc_profile(&cinfo, image.space->iccData().data(),
                               unsigned(image.space->iccData().size()));
    for (const auto& m : markers)
        if (!m.second.empty() && m.second.size() <= 65533 && m.first == JPEG_APP0 + 13)
            jpeg_write_marker(&cinfo, m.first, m.second.data(), unsigned(m.second.size()));
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[8];
        const int n = int(std::min<JDIMENSION>(8, cinfo.image_height - cinfo.next_scanline));
        for (int i = 0; i < n; ++i) {
            rows[i] = const_cast<uint8_t*>(image.pixels.data()) +
                      size_t(cinfo.next_scanline + i) * image.bytesPerRow;
            if (converter)
                converter->convertRGB(int(cinfo.next_scanline) + i, rows[i]);
        }
        jpeg_write_scanlines(&cinfo, rows, JDIMENSION(n));
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    firstUsed = dest.firstUsed;
    return true;
}

// The encoded bytes in `out`, which holds the first block's: cut to what was used where that block
// held them all, else joined with the further blocks in their order.
bool joinBlocks(PixelBytes& out, size_t firstUsed, std::vector<OutputBlock>& blocks, std::string& error)
{
    if (blocks.empty()) {
        out.resize(firstUsed); // never more than its size: nothing moves
        return true;
    }
    size_t total = firstUsed;
    for (const OutputBlock& b : blocks)
        total += b.used;
    PixelBytes joined;
    try {
        joined.resize(total);
    } catch (const std::bad_alloc&) {
        error = "JPEG: out of memory for the encoded bytes";
        out = PixelBytes();
        return false;
    }
    std::memcpy(joined.data(), out.data(), firstUsed);
    out = PixelBytes();
    size_t at = firstUsed;
    for (OutputBlock& b : blocks) {
        std::memcpy(joined.data() + at, b.bytes.get(), b.used);
        at += b.used;
        b.bytes.reset();
    }
    out = std::move(joined);
    return true;
}

// Encodes into `out`; on failure `out` holds nothing.
template <typename Encode>
bool encodeInto(PixelBytes& out, std::string& error, Encode&& encode)
{
    out = PixelBytes();
    std::vector<OutputBlock> blocks;
    size_t firstUsed = 0;
    if (encode(firstUsed, blocks) && joinBlocks(out, firstUsed, blocks, error))
        return true;
    out = PixelBytes();
    return false;
}

} // namespace

bool jpegEncode(const Image& image, double quality, double dpiX, double dpiY,
                const std::vector<std::pair<int, std::vector<uint8_t>>>& markers,
                PixelBytes& out, std::string& error)
{
    return encodeInto(out, error, [&](size_t& firstUsed, std::vector<OutputBlock>& blocks) {
        return encodeFrom(image, nullptr, quality, dpiX, dpiY, markers, out, firstUsed, blocks, error);
    });
}

bool jpegEncodeConverting(const Image& image, RGBARows& rows, double quality, double dpiX, double dpiY,
                          const std::vector<std::pair<int, std::vector<uint8_t>>>& markers,
                          PixelBytes& out, std::string& error)
{
    if (image.bitsPerComponent != 8 || image.samplesPerPixel != 3 || !rows.usesColourTable()) {
        error = "JPEG: rows cannot be converted while encoding";
        return false;
    }
    return encodeInto(out, error, [&](size_t& firstUsed, std::vector<OutputBlock>& blocks) {
        return encodeFrom(image, &rows, quality, dpiX, dpiY, markers, out, firstUsed, blocks, error);
    });
}

} // namespace imageio::detail

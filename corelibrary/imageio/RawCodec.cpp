// Camera RAW files through LibRaw's thread-safe build: developed to 16-bit sRGB with the
// camera's white balance, left in the stored orientation (reported as the EXIF orientation).
#include "imageio/Codecs.h"

#include <libraw/libraw.h>

#include <cstring>
#include <memory>

namespace imageio::detail {

namespace {

// LibRaw's flip code to the EXIF orientation it stands for.
int orientationOfFlip(int flip)
{
    switch (flip) {
    case 3: return 3;
    case 5: return 8;
    case 6: return 6;
    case 1: return 2;
    case 2: return 4;
    case 4: return 5; // transpose as LibRaw defines it
    case 7: return 7;
    default: return 1;
    }
}

struct Raw {
    libraw_data_t* d = libraw_init(0);
    ~Raw()
    {
        if (d)
            libraw_close(d);
    }
};

bool openRaw(Raw& r, const uint8_t* data, size_t size, std::string& error)
{
    if (!r.d) {
        error = "RAW: out of memory";
        return false;
    }
    const int rc = libraw_open_buffer(r.d, const_cast<uint8_t*>(data), size);
    if (rc != LIBRAW_SUCCESS) {
        error = std::string("RAW: ") + libraw_strerror(rc);
        return false;
    }
    return true;
}

} // namespace

bool rawInfo(const uint8_t* data, size_t size, CodecInfo& info, RawInfo& raw, std::string& error)
{
    Raw r;
    if (!openRaw(r, data, size, error))
        return false;
    const libraw_image_sizes_t& s = r.d->sizes;
    // Reported in the stored orientation, like the developed pixels.
    info.width = s.width;
    info.height = s.height;
    info.depth = 16;
    info.model = ColorModel::RGB;
    info.hasAlpha = false;
    raw.make = r.d->idata.make;
    raw.model = r.d->idata.model;
    raw.iso = int(r.d->other.iso_speed);
    raw.orientation = orientationOfFlip(s.flip);
    return true;
}

ImageRef rawDecode(const uint8_t* data, size_t size, std::string& error)
{
    Raw r;
    if (!openRaw(r, data, size, error))
        return nullptr;
    if (!checkLimits(r.d->sizes.raw_width, r.d->sizes.raw_height, error) ||
        !checkLimits(r.d->sizes.width, r.d->sizes.height, error))
        return nullptr;
    r.d->params.output_bps = 16;
    r.d->params.use_camera_wb = 1;
    r.d->params.output_color = 1; // sRGB
    r.d->params.user_flip = 0;    // keep the stored orientation; the EXIF value says how to turn it
    int rc = libraw_unpack(r.d);
    if (rc == LIBRAW_SUCCESS)
        rc = libraw_dcraw_process(r.d);
    if (rc != LIBRAW_SUCCESS) {
        error = std::string("RAW: ") + libraw_strerror(rc);
        return nullptr;
    }
    int err = 0;
    libraw_processed_image_t* mem = libraw_dcraw_make_mem_image(r.d, &err);
    if (!mem || err != LIBRAW_SUCCESS) {
        error = std::string("RAW: ") + libraw_strerror(err ? err : LIBRAW_UNSPECIFIED_ERROR);
        if (mem)
            libraw_dcraw_clear_mem(mem);
        return nullptr;
    }
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> hold(
        mem, libraw_dcraw_clear_mem);
    if (mem->type != LIBRAW_IMAGE_BITMAP || (mem->colors != 3 && mem->colors != 1) ||
        (mem->bits != 8 && mem->bits != 16)) {
        error = "RAW: unexpected developed layout";
        return nullptr;
    }
    auto image = std::make_shared<Image>();
    image->width = mem->width;
    image->height = mem->height;
    image->bitsPerComponent = mem->bits;
    image->samplesPerPixel = mem->colors;
    image->model = mem->colors == 3 ? ColorModel::RGB : ColorModel::Gray;
    image->alpha = AlphaInfo::None;
    image->bytesPerRow = size_t(mem->width) * mem->colors * (mem->bits / 8);
    if (size_t(mem->data_size) < image->bytesPerRow * mem->height) {
        error = "RAW: short developed buffer";
        return nullptr;
    }
    image->pixels.assign(mem->data, mem->data + image->bytesPerRow * mem->height);
    // LibRaw hands 16-bit samples in host order.
    image->space = image->model == ColorModel::RGB ? ColorSpace::sRGB() : ColorSpace::genericGray();
    return image;
}

} // namespace imageio::detail

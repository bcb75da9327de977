#pragma once
// Reading a decoded image's rows while they are decoded: work that has to pass over the whole
// image anyway (a reduction, a sum) done on each batch of rows as it leaves the decoder, while its
// bytes are still in the caches, instead of in a second pass over the finished image.
#include "imageio/ImageIO.h"

#include <string>

namespace imageio {

class DecodedRows {
public:
    virtual ~DecodedRows() = default;
    // Once the image is laid out (its size, samples and row length set) and before its pixels are
    // allocated: what is set up here lies below them in memory. `space` is the space of the rows
    // as they will be handed over. Not called where the decoder does not hand its rows over.
    virtual void begin(const Image& image, const ColorSpaceRef& space) = 0;
    // Rows [first, first + count) of image.pixels are final (converted where the decoding
    // converts). Batches come in order, each row once, after begin(); the pixels' address is the
    // same for every batch. A decoding that fails stops after any batch (and returns null).
    virtual void rows(const Image& image, int first, int count) = 0;
};

// source.createImageIn(space, fileSpace) (source.createImage() where `space` is null), with
// `reader` handed the rows as they are decoded where the decoder hands them over: a JPEG's rows
// of any colour model but inverted CMYK. Elsewhere the reader is not called. Null with `error`
// set when the image cannot be decoded.
ImageRef createImageIn(ImageSource& source, const ColorSpaceRef& space, ColorSpaceRef& fileSpace, DecodedRows& reader,
                       std::string* error = nullptr);

} // namespace imageio

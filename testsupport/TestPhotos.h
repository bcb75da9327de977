#pragma once
// The shared test photographs and bare TurboJPEG coding, for tests and benchmarks.

#include <cstdint>
#include <string>
#include <vector>

namespace lumivo::testsupport {

struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // rows packed without padding
    bool empty() const { return pixels.empty(); }
};

// The file's bytes, or an empty vector when it cannot be read.
std::vector<uint8_t> readFileBytes(const std::string& path);

// Full path of one of the shared photographs, e.g. photoPath("coffee.jpg").
std::string photoPath(const std::string& name);

// Decodes JPEG bytes into `pixelFormat` (a TJPF_* value, TJPF_RGB by default); empty on failure.
DecodedImage decodeJpeg(const std::vector<uint8_t>& jpeg, int pixelFormat = -1);

// decodeJpeg of a shared photograph.
DecodedImage loadPhoto(const std::string& name, int pixelFormat = -1);

// Encodes packed pixels of `pixelFormat` at `quality` with 4:2:0 subsampling; empty on failure.
std::vector<uint8_t> encodeJpeg(const uint8_t* pixels, int width, int height, int pixelFormat, int quality);

// A photograph tiled to width x height, mirrored at every other tile so the seams stay smooth,
// encoded at `quality` with 4:2:0 chroma: a large real picture for the benchmarks.
std::vector<uint8_t> tiledPhotoJpeg(const std::string& name, int width, int height, int quality);

// The bare-library baseline of the benchmarks that decode and encode: JPEG bytes decoded to RGB and
// encoded again at `quality` (4:2:0) with TurboJPEG, the encoded bytes handed back; empty on failure.
std::vector<uint8_t> bareDecodeEncodeJpeg(const std::vector<uint8_t>& jpeg, int quality);

// ICC profiles of the spaces photographs arrive in, built with lcms2 from their published primaries,
// white point and tone curve: Display P3 (D65, the P3 primaries, the sRGB curve), and sRGB written
// as camera and editor files carry it ("sRGB IEC61966-2.1", ICC version 2, its curves as 1024-entry
// tables), which describes the same colours as the built-in sRGB in other bytes.
std::vector<uint8_t> displayP3Profile();
std::vector<uint8_t> tabulatedSRGBProfile();
// Adobe RGB (1998): D65, its primaries and a pure gamma of 563/256.
std::vector<uint8_t> adobeRGBProfile();

// The JPEG with `icc` embedded as an APP2 ICC_PROFILE segment after SOI (one segment, so at most
// 65519 bytes) in place of any profile it held; the coded pixels stay as they are. Empty when it
// does not fit or the JPEG's header segments are cut off.
std::vector<uint8_t> withIccProfile(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& icc);

}  // namespace lumivo::testsupport

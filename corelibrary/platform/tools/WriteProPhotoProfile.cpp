// Writes the ProPhoto RGB profile of the image I/O layer to the file named on the command line: the
// profile the save pipeline tags ProPhoto outputs with, shipped in the resources.
#include "imageio/ImageIO.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.icm>\n", argv[0]);
        return 1;
    }
    const std::vector<uint8_t>& icc = imageio::ColorSpace::proPhotoRGB()->iccData();
    std::string error;
    if (icc.empty() || !imageio::writeFileAtomically(argv[1], icc, &error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}

// make_tessellation_table <face_mesh.js> <output .cpp>: writes FaceMeshTessellation.cpp once.
#include "TessellationTableGen.h"

#include <fstream>
#include <iostream>
#include <iterator>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: make_tessellation_table <face_mesh.js> <FaceMeshTessellation.cpp>\n";
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    // A script that cannot be opened yields an empty string here, with no error of its own.
    const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto pairs = retouch::tools::readTessellationPairs(script);
    if (pairs.empty()) {
        std::cerr << "make_tessellation_table: no FACEMESH_TESSELATION list in " << argv[1] << "\n";
        return 2;
    }
    // Opening truncates the output, so it waits until the pairs are known: a script without the
    // list leaves an existing file as it was.
    std::ofstream out(argv[2], std::ios::binary);
    out << retouch::tools::tessellationSource(pairs);
    return out ? 0 : 3;
}

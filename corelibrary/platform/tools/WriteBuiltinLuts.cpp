// Writes the built-in looks below the folder named on the command line (the resources' "lut"
// folder), one ".cube" file per look in its group folder.
#include "platform/BuiltinLuts.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <lut folder>\n", argv[0]);
        return 1;
    }
    const std::filesystem::path root = argv[1];
    for (const BuiltinLut& lut : builtinLuts()) {
        const std::filesystem::path file = root / lut.relativePath;
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        const std::string text = builtinLutText(lut);
        const std::filesystem::path part = file.string() + ".part";
        {
            std::ofstream o(part, std::ios::binary | std::ios::trunc);
            o.write(text.data(), std::streamsize(text.size()));
            if (!o.flush()) {
                std::fprintf(stderr, "cannot write %s\n", part.c_str());
                return 1;
            }
        }
        std::filesystem::rename(part, file, ec);
        if (ec) {
            std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), ec.message().c_str());
            return 1;
        }
    }
    return 0;
}

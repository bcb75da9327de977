#pragma once
// The catalogue of 3D LUT files of one platform object: identifiers (the MD5 text of a file's path
// relative to its root) mapped to files of the built-in and the user catalogue, and the LUT contexts
// loaded so far, kept for the object's life. Files lie in a group folder of a searched folder. The
// shipped built-in looks are also found under the fixed identifiers that name them (BuiltinLuts.h).

#include "parameters/Lut3d.h"
#include "parameters/LMVParams.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

class ParametersLVStack;
class LMVPlatformImpl;

class LutCatalogue {
public:
    // builtInRoot: the shipped "lut" folder (searched: itself and "foliage"); userRoot: the looks
    // folder (searched: "Input" and "Output").
    LutCatalogue(std::string builtInRoot, std::string userRoot);
    ~LutCatalogue();
    LutCatalogue(const LutCatalogue&) = delete;
    LutCatalogue& operator=(const LutCatalogue&) = delete;

    bool fillMapLutPaths(std::map<std::string, std::string>& map, bool builtIn) const;
    // Identifier texts of the user catalogue, ascending.
    std::vector<std::string> GetListOfLuts();
    AVFilterContext* getLut(const std::string& id, bool builtIn);
    AVFilterContext* getLutWithGuid(const LMV_GUID* guid, bool builtIn);
    void fillLutContextsInParams(ParametersLVStack* stack, LMVPlatformImpl* platform);
    void DestroyLuts();
    // The user catalogue's folder of one side: the looks root ("~" expanded) joined with "Input"
    // (input side) or "Output".
    std::string getLutFolder(bool input) const;

    // The file kind ("cube", "dat", "3dl", "m3d") of an extension, or empty when not catalogued.
    static std::string kindOfExtension(const std::string& extension);

private:
    std::string m_builtInRoot;
    std::string m_userRoot;
    std::map<std::string, std::string> m_mapLutPathsBuiltIn;
    std::map<std::string, std::string> m_mapLutPaths;
    std::vector<std::pair<std::string, AVFilterContext*>> m_luts;
};

// Reads the published face-mesh tessellation out of the face-mesh solution's script
// (face_mesh.js of the npm package @mediapipe/face_mesh, Apache-2.0) and writes our table.
#pragma once

#include <string>
#include <vector>

namespace retouch::tools {

// The vertex pairs listed after "FACEMESH_TESSELATION" in the script, in their published order;
// empty when the script holds no such list.
std::vector<std::pair<int, int>> readTessellationPairs(const std::string& script);

// The source text of FaceMeshTessellation.cpp for these pairs.
std::string tessellationSource(const std::vector<std::pair<int, int>>& pairs);

}  // namespace retouch::tools

// The published triangle tessellation of the 468-point face mesh: vertex pairs (a, b), (b, c),
// (c, a) per triangle, so triangle n is made of the first members of pairs 3n, 3n + 1, 3n + 2.
#pragma once

namespace retouch {

extern const int kFaceMeshTessellationPairCount;  // 2556
extern const int kFaceMeshTessellation[][2];

inline int faceMeshTriangleCount() { return kFaceMeshTessellationPairCount / 3; }
inline int faceMeshTriangleVertex(int triangle, int corner) { return kFaceMeshTessellation[3 * triangle + corner][0]; }

}  // namespace retouch

#pragma once
// Landmark index tables of the 478-point face mesh (468 face points, then the irises: 468..472
// the person's right eye, centre first, 473..477 the left eye). Left and right are the person's own.

namespace facemesh {

constexpr int kPointCount = 478;
constexpr int kBlendShapeCount = 52;

constexpr int kFaceOval[36] = {10,  338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288,
                               397, 365, 379, 378, 400, 377, 152, 148, 176, 149, 150, 136,
                               172, 58,  132, 93,  234, 127, 162, 21,  54,  103, 67,  109};
constexpr int kOuterLips[20] = {61, 146, 91, 181, 84, 17,  314, 405, 321, 375,
                                291, 185, 40, 39,  37, 0,   267, 269, 270, 409};
constexpr int kLeftEye[16] = {362, 382, 381, 380, 374, 373, 390, 249,
                              263, 466, 388, 387, 386, 385, 384, 398};
constexpr int kRightEye[16] = {33,  7,   163, 144, 145, 153, 154, 155,
                               133, 173, 157, 158, 159, 160, 161, 246};
constexpr int kLeftIrisRing[4] = {474, 475, 476, 477};
constexpr int kRightIrisRing[4] = {469, 470, 471, 472};
constexpr int kLeftIrisCentre = 473;
constexpr int kRightIrisCentre = 468;

// The points the face-shape engine reads, in its input order (x, y of each).
constexpr int kBlendShapeInput[146] = {
    0,   1,   4,   5,   6,   7,   8,   10,  13,  14,  17,  21,  33,  37,  39,  40,  46,  52,  53,
    54,  55,  58,  61,  63,  65,  66,  67,  70,  78,  80,  81,  82,  84,  87,  88,  91,  93,  95,
    103, 105, 107, 109, 127, 132, 133, 136, 144, 145, 146, 148, 149, 150, 152, 153, 154, 155, 157,
    158, 159, 160, 161, 162, 163, 168, 172, 173, 176, 178, 181, 185, 191, 195, 197, 234, 246, 249,
    251, 263, 267, 269, 270, 276, 282, 283, 284, 285, 288, 291, 293, 295, 296, 297, 300, 308, 310,
    311, 312, 314, 317, 318, 321, 323, 324, 332, 334, 336, 338, 356, 361, 362, 365, 373, 374, 375,
    377, 378, 379, 380, 381, 382, 384, 385, 386, 387, 388, 389, 390, 397, 398, 400, 402, 405, 409,
    415, 454, 466, 468, 469, 470, 471, 472, 473, 474, 475, 476, 477};

// Blend shapes of the face-shape engine's output order that the face record reads.
constexpr int kBlinkLeft = 9;
constexpr int kBlinkRight = 10;
constexpr int kSmileLeft = 44;
constexpr int kSmileRight = 45;

} // namespace facemesh

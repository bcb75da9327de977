#pragma once
// Records of face detection and face-based crops. Normalised coordinates are fractions of the
// image width (x) and height (y), origin at the top-left corner, y downwards; angles in degrees.

#include <cstdint>

// One face-mesh point: x, y normalised; z a relative depth in units of the image width.
struct NormalizedLandmark {
    float x;
    float y;
    float z;
};

// A face summary rectangle: centre, size (normalised) and a rotation that is always 0.
struct NormalizedRect {
    float xCenter;
    float yCenter;
    float height;
    float width;
    float rotation;
};

// One detection: normalised top-left corner and size, roll in degrees, confidence in percent.
struct myRECT {
    float x;
    float y;
    float w;
    float h;
    float angle;
    int32_t score;
};

// Pixel rectangle and point of the auto-crop.
struct LMVRECT {
    int x;
    int y;
    int width;
    int height;
};

struct LMVPOINT {
    int x;
    int y;
};

// Normalised rectangle of the auto-crop.
struct LMVRECTF {
    float x;
    float y;
    float width;
    float height;
};

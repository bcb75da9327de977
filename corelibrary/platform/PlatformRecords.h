#pragma once
// The plain records of the platform interface, shared by the platform layer and the apply
// pipeline: image buffer descriptors, the detection record of a correction run, the public save
// record, the faces of face-aware exposure and the drawing histogram. Every record is copied by
// position across the interface, so field order and widths are fixed.

#include <cstdint>

// Public image buffer descriptor. For 8-bit pixels the bytes per pixel equal the channel count
// (3 or 4); for 16-bit pixels they are twice the channel count. data[0] is the start of the
// pixels; data[1] and data[2] point one and two samples further, and consumers read data[0].
struct LMVImageTransfer {
    int32_t format;        // 0: 8 bits per sample, 1: 16 (little-endian)
    int32_t width;
    int32_t height;
    int32_t stride;        // bytes
    int32_t bytesPerPixel;
    bool fourChannels;
    bool bgr;              // first sample of a pixel is blue
    uint8_t* data[3];
};

// The same without the two flags: the buffer view of the image store and the apply path. A buffer
// has four channels when its stride holds width x 4 bytes (8-bit) or width x 8 bytes (16-bit).
struct LumivoImageTransfer {
    int32_t format;        // depth flag: 0: 8 bits per sample, 1: 16; any other value: not processed
    int32_t width;
    int32_t height;
    int32_t stride;        // bytes
    int32_t bytesPerPixel;
    uint8_t* data[3];
};

// What a correction run found; the caller allocates and owns it, the platform fills it during an
// apply and keeps the caller's isDarkSkin and sceneLabel.
struct LMVDetector {
    bool bDone;
    bool bNoiseDetected;      // noise at detection level 0
    bool bNoiseDetected5;     // noise at detection level 5
    bool bTintDetected;
    bool bAutoExposureDone;
    int32_t iAutoexposure;    // the automatic exposure strength the engine chose
    bool bDoBGDetection;      // request: measure the background colour
    bool bDoneBGDetection;
    uint32_t rgbBG;           // 0x00RRGGBB
    float CartoonDetectors[90];
    float CartoonThreshold;
    float CartoonValue;
    bool CartoonDetected;
    int32_t CartoonVersion;
    bool MonolithDetected;
    bool isDarkSkin;
    int32_t sceneLabel;
};

// Public save record: how the image store builds its SaveSettings for one save.
struct LMVSaveSettings {
    bool bResize;
    int32_t iResizeMode;
    float fJpegQuality;       // 0.1 .. 1 sets the quality; other values leave the default
    int32_t iColorSpace;
    int32_t iCustomW;
    int32_t iCustomH;
    bool bSharpen;
    bool bAutoSharpen;
    int32_t iSharpen;
    int32_t iContentRejection; // analysis option bits: 0x1 refuse flat images, 0x2 clip art
    int32_t depth;             // 0: 8 bits per sample, 1: 16, other: the source's
    int32_t iDefaultDPI;
};

// One face found by face-aware exposure, scaled to the full image.
struct LMV_FACE_FD {
    int32_t rects[12];         // face box, left eye box, right eye box: x, y, width, height each
    bool eyesClosed;           // the face record's whole-percent blink score above 50
    bool smiling;              // the face record's whole-percent smile score above 50
};

// Four 256-bin histograms scaled to 0..255 for drawing: red, green, blue, luminance.
struct LMV_HISTOGRAM {
    uint8_t red[256];
    uint8_t green[256];
    uint8_t blue[256];
    uint8_t luminance[256];
};

#pragma once
// Camera RAW files developed through a RAW library loaded at run time. LibRawEngine loads a
// library with the LibRaw C API and answers its handle; LMVRawEngine opens one file with it and
// develops the file into an image record. Every library function is looked up by name when it is
// needed, so a missing one only disables the step that needs it. Back end 0 is a RAW SDK that is
// not on this system: its engine finds none of its functions and opens no file.
//
// Progress and failure texts go to standard output.

#include "parameters/LMVParams.h"
#include "platform/PlatformRecords.h"

#include <cstdint>
#include <string>

class LMVPlatformImpl;

enum LMVRAWENGINE_TYPE : int32_t { LMVRAWENGINE_VARIVO = 0, LMVRAWENGINE_LIBRAW = 2 };

class LibRawEngine {
public:
    explicit LibRawEngine(const char* libraryPath);
    ~LibRawEngine();
    LibRawEngine(const LibRawEngine&) = delete;
    LibRawEngine& operator=(const LibRawEngine&) = delete;
    void* handle() const { return m_handle; }

    // The library's handle, or null when it does not open or lacks libraw_init.
    static void* initLibRaw(const char* libraryPath);
    // Closes a handle; 0 for a null handle.
    static int terminateLibRaw(void* handle);

private:
    void* m_handle = nullptr;
};

// One EXIF/TIFF entry in TIFF terms.
struct TiffTagItem {
    enum Type : int32_t { Text = 1, Integer = 2, UnsignedRational = 4, Byte = 6, SignedRational = 9 };
    int32_t type = 0;
    int32_t tag = 0;
    std::string text;
    int32_t integer = 0;
    uint32_t numerator = 0, denominator = 1;
    int32_t signedNumerator = 0, signedDenominator = 1;
    bool skip = true; // no TIFF equivalent
};

// An entry as the RAW SDK of back end 0 names and holds it.
struct VarivoTagItem {
    std::string name;     // "TIFFTAG_MAKE" ...
    std::string text;
    int32_t integer = 0;
    double value = 0.0;   // the value of rational entries
};

class LMVRawEngine {
public:
    LMVRawEngine(int32_t type, void* libraryHandle);
    ~LMVRawEngine();
    LMVRawEngine(const LMVRawEngine&) = delete;
    LMVRawEngine& operator=(const LMVRawEngine&) = delete;

    bool initWithFile(const char* path);
    // Size of the developed image, and of the raw sensor image; 0 when nothing is open.
    int imageFinalW() const;
    int imageFinalH() const;
    int imageW() const;
    int imageH() const;
    // "make model" into a buffer of at least 1000 bytes; false without an open file or camera record.
    bool getCameraModelString(char* buffer) const;
    // "make model" and the lens text (1000 bytes each); false without an open file.
    bool getRawProperties(char* camera, char* lens) const;
    // The camera's make and model apart; empty without a camera record.
    std::string cameraMake() const { return m_camera ? m_camera->make : std::string(); }
    std::string cameraModel() const { return m_camera ? m_camera->model : std::string(); }

    static void setToDefault(LMVRAWParams* params);
    void applyFlagsToParams(LMVRAWParams* out, LMVRAWParams* in) const;
    bool needsRawConversion(LMVRAWParams* params) const;
    // Develops the open file into `image` (kind 0 thumbnail, 1 preview, 2 full image); the record's
    // pixel buffer (malloc) is reused when large enough, else replaced. True when delivered.
    bool deliverImage(int kind, int size, LMVImageTransfer* image, const LMVRAWParams* params,
                      LMVPlatformImpl* platform);

    // EXIF of back end 0; nothing here.
    int getExifCount() const { return 0; }
    bool getExif(int* iso, bool* flashNotFired, int* orientation);
    bool getTiffTagItem(TiffTagItem* item, int index);
    const char* filePath() const { return m_path.c_str(); }

    static TiffTagItem tiffTagItemFromVarivoTagItem(const VarivoTagItem& tag);
    // The best rational with a denominator of at most 1000, by continued fractions.
    static void rationalFromFloat(double value, int64_t* numerator, int64_t* denominator);

private:
    template <typename F>
    F function(const char* name) const;
    void releaseImages();
    static void effective(LMVRAWParams* params);

    int32_t m_type;
    void* m_library;
    void* m_raw = nullptr;        // libraw_data_t*
    void* m_processed = nullptr;  // libraw_processed_image_t*
    void* m_thumbnail = nullptr;  // libraw_processed_image_t*
    struct Camera {
        std::string make, model, lens;
        float focalLength = 0.0f;
    };
    Camera* m_camera = nullptr;
    std::string m_path;
    bool m_open = false;
    bool m_unpacked = false;
    LMVRAWParams m_current;
};

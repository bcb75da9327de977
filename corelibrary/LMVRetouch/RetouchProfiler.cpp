// Timing scopes, preview paintings and diagnostic dumps of the retouch code.
#include "LMVRetouch/RetouchCommon.h"

#include <opencv2/core.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace retouch {

// Milliseconds of the system clock, so a clock adjustment during a scope shifts the measured
// times.
int64_t clocktick()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1000;
}

Profiler::Profiler(const char* label, bool quiet)
    : m_label(label ? label : ""), m_quiet(quiet), m_start(clocktick()), m_last(m_start)
{
}

// Reports the milliseconds since the previous tick, or since construction for the first one. Lines
// are only collected here; snprintf cuts those that do not fit the buffer.
void Profiler::clockTick(const char* label)
{
    if (m_quiet)
        return;
    const int64_t now = clocktick();
    char line[512];
    std::snprintf(line, sizeof line, "%s: %s: %d\n", m_label.c_str(), label ? label : "",
                  static_cast<int>(now - m_last));
    m_text += line;
    m_last = now;
}

Profiler::~Profiler()
{
    if (m_quiet)
        return;
    char line[512];
    std::snprintf(line, sizeof line, "%s: TOTAL: %d\n", m_label.c_str(), static_cast<int>(clocktick() - m_start));
    m_text += line;
    // The collected text goes out in one call, which keeps the lines of one scope together when
    // several threads print.
    std::fputs(m_text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

namespace {

std::filesystem::path dumpFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "lumivo-retouch-dumps";
}

// Failures are dropped silently: the error code overload does not throw, and a file that cannot be
// opened is skipped.
void writeDump(const std::string& fileName, const unsigned char* bytes, size_t size)
{
    std::error_code ignored;
    std::filesystem::create_directories(dumpFolder(), ignored);
    std::ofstream out(dumpFolder() / fileName, std::ios::binary);
    if (out)
        out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

}  // namespace

// Collects the faces in previewMask, which the caller must keep between calls, and changes the
// image only on the call with lastFace set. The region must lie inside W x H and have faceMask's
// size.
void paintPreviewMask(unsigned char* image, int W, int H, int stride, int alpha, cv::Mat& previewMask,
                      const cv::Mat& faceMask, const cv::Rect& region, bool firstFace, bool lastFace)
{
    if (previewMask.empty())
        previewMask = cv::Mat::zeros(H, W, CV_8UC1);
    // The first face is copied whole. Later ones copy only their nonzero pixels, so a zero corner
    // of one rectangle does not erase a face it overlaps.
    if (firstFace)
        faceMask.copyTo(previewMask(region));
    else
        faceMask.copyTo(previewMask(region), faceMask);
    if (!lastFace)
        return;
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < H; ++y) {
        unsigned char* row = image + static_cast<size_t>(y) * stride;
        const uint8_t* m = previewMask.ptr<uint8_t>(y);
        // A mask of 255 keeps the sample and 0 blackens it; 200 under 128 becomes 200 * 128 / 255
        // = 100. A fourth channel is left alone.
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
                row[x * channels + c] = static_cast<unsigned char>(row[x * channels + c] * m[x] / 255);
    }
}

// The mask covers the whole image while box is a part of it: box pixel (0, 0) belongs to mask
// pixel (x0, y0).
void darkenByMask(cv::Mat& box, const cv::Mat& mask, int x0, int y0)
{
    const int channels = box.channels();
    for (int y = 0; y < box.rows; ++y) {
        uint8_t* p = box.ptr<uint8_t>(y);
        const uint8_t* m = mask.ptr<uint8_t>(y0 + y) + x0;
        for (int x = 0; x < box.cols; ++x)
            for (int c = 0; c < 3; ++c)
                p[x * channels + c] = static_cast<uint8_t>(p[x * channels + c] * m[x] / 255);
    }
}

void dumpRaw(const char* name, const unsigned char* bytes, int width, int height, int stride)
{
    if (!bytes || width <= 0 || height <= 0)
        return;
    char file[512];
    // The last number is the bytes per pixel by whole division: a stride of 304 at width 100 gives
    // 3. Row padding is written to the file too.
    std::snprintf(file, sizeof file, "%s-%d-%d-%d.raw", name, width, height, stride / width);
    writeDump(file, bytes, static_cast<size_t>(height) * stride);
}

void dumpMat(const char* name, const cv::Mat& m)
{
    if (m.empty())
        return;
    cv::Mat bytes;
    // Converts without scaling and saturates: 300 becomes 255, and fractions between 0 and 1 end
    // as 0 or 1.
    m.convertTo(bytes, CV_MAKETYPE(CV_8U, m.channels()));
    char file[512];
    const int rowLength = static_cast<int>(bytes.step);
    std::snprintf(file, sizeof file, "%s-%d-%d-%d.raw", name, bytes.cols, bytes.rows, rowLength / bytes.cols);
    writeDump(file, bytes.data, static_cast<size_t>(bytes.rows) * rowLength);
}

}  // namespace retouch

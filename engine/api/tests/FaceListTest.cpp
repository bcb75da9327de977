// The face list of the analysis holds every face the face finder reports. This test program
// carries a face finder of its own in place of the application library's: it reports a crowd of
// the size a test sets (none otherwise), and can be made to find more faces on a second run than
// on the first, so that even the grown buffer is too small.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "TestImages.h"
#include "api/EngineState.h"
#include "api/FaceExposure.h"

namespace {

int g_crowd = 0;        // faces the finder reports; 0 leaves every other test without faces
int g_growth = 0;       // faces a second run finds beyond the first
int g_calls = 0;

class IdleEngine : public ILMVAIEngine {
 public:
  LMVAIDetection processImage(unsigned char*, int, int, int, int, int, int, int*, int*, int*) override {
    return LMVAIDetection{};
  }
  LMVAIDetection processImageSkintone(unsigned char*, int, int, int, int, int, int, LMVAIDetection) override {
    return LMVAIDetection{};
  }
  bool canProcessSkintone(LMVAIDetection) override { return false; }
  LMVAIInternalResult processImageInternal(unsigned char*, int, int, int, int, int, int, int*, int*, int*) override {
    return LMVAIInternalResult();
  }
  LMVAIDevInfo getDevInfo() override { return LMVAIDevInfo(); }
  LMVAIModelInfo getModelInfo(bool) override { return LMVAIModelInfo{}; }
  bool getCategoryGroupPreset(int*, char*) override { return false; }
};

// Standard error of this process while it lives, as text.
class StderrCapture {
 public:
  StderrCapture() {
    fflush(stderr);
    m_saved = dup(STDERR_FILENO);
    m_file = tmpfile();
    dup2(fileno(m_file), STDERR_FILENO);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    restore();
    std::string out;
    rewind(m_file);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, m_file)) > 0) out.append(buffer, n);
    return out;
  }

 private:
  void restore() {
    if (m_saved < 0) return;
    fflush(stderr);
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
    m_saved = -1;
  }
  int m_saved = -1;
  FILE* m_file = nullptr;
};

}  // namespace

extern "C" int32_t lmvFaceMeshDetect(const uint8_t*, int32_t width, int32_t height, int32_t, ILMVAIEngine*,
                                     ILMVAIEngine*, ILMVAIEngine*, ILMVAIEngine*, LMVFaceRect* out, int32_t capacity) {
  ++g_calls;
  const int32_t crowd = g_crowd + (g_calls > 1 ? g_growth : 0);
  const int32_t written = std::min(capacity, crowd);
  for (int32_t i = 0; i < written; ++i) {
    out[i] = LMVFaceRect{};
    out[i].x = (i % 10) * 20;
    out[i].y = (i / 10) * 20;
    out[i].width = out[i].height = 16;
    out[i].analysedWidth = width;
    out[i].analysedHeight = height;
    out[i].score = 1000 + i;  // tells the faces apart
  }
  return crowd;
}

namespace {

std::vector<int> scoresOf(const CorrectionProfile* p) {
  std::vector<int> scores;
  for (const LMVFaceRect* f = LMV_EnumFAEFaceRect(p, nullptr); f; f = LMV_EnumFAEFaceRect(p, f))
    scores.push_back(f->score);
  return scores;
}

TEST(ApiFaceList, EveryFaceOfACrowdIsKept) {
  OwnedImage img = decodePhoto("astronaut.jpg");
  ASSERT_FALSE(img.pixels.empty());
  IdleEngine front, back, mesh, shape;
  EngineHandle* engine = LMV_CreateEngine();
  LMV_SetAIEngines(engine, nullptr, &front, &back, &mesh, &shape, nullptr);
  struct Case {
    int crowd;
    int growth;
    int kept;
    int calls;  // finder runs: a second one only when the first buffer overflowed
    bool logged;
  } cases[] = {
      {3, 0, 3, 1, false},
      {32, 0, 32, 1, false},
      {33, 0, 33, 2, false},
      {70, 0, 70, 2, false},
      {40, 5, 40, 2, true},  // the grown buffer overflows too: the list is cut, and the log says so
  };
  for (const Case& c : cases) {
    g_crowd = c.crowd;
    g_growth = c.growth;
    g_calls = 0;
    StderrCapture err;
    CorrectionProfile* p = Calc(&img.image, nullptr, engine, LMV_CALC_CORE, -1, nullptr, nullptr, nullptr, 0,
                                engine, -1, nullptr);
    const std::string log = err.text();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(LMV_FAEFaceCount(p), c.kept) << c.crowd;
    const std::vector<int> scores = scoresOf(p);
    ASSERT_EQ(static_cast<int>(scores.size()), c.kept) << c.crowd;
    for (int i = 0; i < c.kept; ++i) EXPECT_EQ(scores[static_cast<size_t>(i)], 1000 + i) << "in the finder's order";
    EXPECT_EQ(g_calls, c.calls) << c.crowd;
    EXPECT_EQ(log.find("faces found, only the first") != std::string::npos, c.logged) << log;
    LMV_ReleaseProfile(p);
  }
  g_crowd = 0;
  g_growth = 0;
  LMV_DestroyEngine(engine);
}

}  // namespace

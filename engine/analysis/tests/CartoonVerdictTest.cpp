// The clip-art verdict of the library's model on real images: photographs of the kinds a
// badly fitted model calls clip art (night sky, macro and texture, fur, near-grey, haze,
// medical, single-colour scenes, over-exposed and under-water copies) and real drawings, icons, emoji, charts and screenshots. Each
// goes through the whole analysis (CalcImageBlobParam with the clip-art refusal asked for), as
// a hot-folder channel with its default settings analyses it. The fixture images and their
// sources are in data/cartoon/README.md.
#include <gtest/gtest.h>
#include <stdio.h>

#include <ostream>
#include <string>
#include <vector>

#include "analysis/CartoonDetector.h"
#include "analysis/CoreAnalysis.h"
#include "testsupport/TestPhotos.h"

namespace {

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // interleaved R, G, B, rows packed
};

std::string fixturePath(const std::string& name) {
  return std::string(LUMIVO_SOURCE_DIR) + "/engine/analysis/tests/data/cartoon/" + name;
}

// Binary PPM (P6, maxval 255), as the lossless fixtures are kept.
Image readPpm(const std::string& path) {
  Image image;
  const std::vector<uint8_t> bytes = lumivo::testsupport::readFileBytes(path);
  size_t pos = 0;
  auto token = [&]() {
    while (pos < bytes.size() && (isspace(bytes[pos]) || bytes[pos] == '#')) {
      if (bytes[pos] == '#')
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      else
        ++pos;
    }
    std::string t;
    while (pos < bytes.size() && !isspace(bytes[pos])) t += char(bytes[pos++]);
    return t;
  };
  if (token() != "P6") return image;
  const int w = atoi(token().c_str()), h = atoi(token().c_str());
  if (atoi(token().c_str()) != 255 || w <= 0 || h <= 0) return image;
  ++pos;  // the single white space before the samples
  if (bytes.size() - pos < size_t(w) * h * 3) return image;
  image.width = w;
  image.height = h;
  image.rgb.assign(bytes.begin() + long(pos), bytes.begin() + long(pos) + long(w) * h * 3);
  return image;
}

// "shared/NAME" is one of the shared test photographs.
Image load(const std::string& name) {
  if (name.rfind("shared/", 0) == 0) {
    lumivo::testsupport::DecodedImage d = lumivo::testsupport::loadPhoto(name.substr(7));
    return Image{d.width, d.height, std::move(d.pixels)};
  }
  if (name.size() > 4 && name.substr(name.size() - 4) == ".ppm") return readPpm(fixturePath(name));
  lumivo::testsupport::DecodedImage d =
      lumivo::testsupport::decodeJpeg(lumivo::testsupport::readFileBytes(fixturePath(name)));
  return Image{d.width, d.height, std::move(d.pixels)};
}

struct Case {
  const char* file;
  bool clipArt;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.file; }

class CartoonVerdict : public ::testing::TestWithParam<Case> {};

TEST_P(CartoonVerdict, AnalysisGivesTheRightVerdict) {
  const Case c = GetParam();
  Image image = load(c.file);
  ASSERT_FALSE(image.rgb.empty()) << c.file;
  LumivoImageTransfer view{};
  view.bitDepth = 0;
  view.width = image.width;
  view.height = image.height;
  view.rowStride = image.width * 3;
  view.pixelStep = 3;
  view.red = image.rgb.data();
  view.green = image.rgb.data() + 1;
  view.blue = image.rgb.data() + 2;
  LUMIVOIMAGEBLOB* blob = AllocImageBlob(&view);
  ASSERT_NE(blob, nullptr);
  // The analysis with the clip-art refusal: clip art comes back as the refusal code, a
  // photograph as a block whose verdict says photograph.
  LVIMAGEPARAM* block = CalcImageBlobParam(blob, LMV_ANALYSIS_REFUSE_CLIPART, 1, nullptr, nullptr, 2);
  const bool refused = AnalysisResultCode(block) == LMV_ANALYSIS_CLIPART_REFUSED;
  if (IsAnalysisBlock(block)) {
    EXPECT_EQ(block->cartoonFlag, 0) << c.file;
    printf("%s: score %.4f, threshold %.4f\n", c.file, block->cartoonScore, block->cartoonThreshold);
    FreeImageParam(block);
  } else {
    EXPECT_TRUE(refused) << c.file << ": result code " << AnalysisResultCode(block);
  }
  EXPECT_EQ(refused, c.clipArt) << c.file << (c.clipArt ? " should be refused as clip art"
                                                        : " is a photograph, not clip art");
  // The verdict alone, with the score, through the same analysis.
  LVIMAGEPARAM* verdict = CalcImageBlobParam(blob, LMV_ANALYSIS_CLIPART, 0, nullptr, nullptr, 1);
  FreeImageBlob(blob);
  ASSERT_TRUE(IsAnalysisBlock(verdict)) << AnalysisResultCode(verdict);
  EXPECT_EQ(verdict->cartoonFlag != 0, c.clipArt)
      << c.file << ": score " << verdict->cartoonScore << ", threshold " << verdict->cartoonThreshold;
  FreeImageParam(verdict);
}

const Case kCases[] = {
    {"shared/astronaut.jpg", false},
    {"shared/coffee.jpg", false},
    {"shared/chelsea.jpg", false},
    {"shared/motorcycle.jpg", false},
    {"photo-brain.jpg", false},
    {"photo-bridge.jpg", false},
    // Copies of it as photographs sent for correction come: one stop over, and under water
    // (the red taken away, a blue-green veil).
    {"photo-bridge-over.jpg", false},
    {"photo-bridge-underwater.jpg", false},
    {"photo-cork.jpg", false},
    {"photo-earthnight.jpg", false},
    {"photo-green.jpg", false},
    {"photo-head.jpg", false},
    {"photo-macro.jpg", false},
    {"photo-moon.jpg", false},
    {"photo-pattern.jpg", false},
    {"photo-sunset.jpg", false},
    {"photo-wine.jpg", false},
    {"clipart-butterfly.ppm", true},
    {"clipart-chart.ppm", true},
    {"clipart-dialog.ppm", true},
    {"clipart-fox.ppm", true},
    {"clipart-lizard.ppm", true},
};

INSTANTIATE_TEST_SUITE_P(RealImages, CartoonVerdict, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace

// Trains the clip-art classifier and writes its model record (data/cartoon_model.bin).
//
//   lmv_cartoon_train <photo folder> <output record> [training images per class]
//
// The recipe (README.md): clip art drawn from flat-colour shapes and text, photographs from
// crops of three of the shared test photographs and from synthetic natural scenes; descriptors
// measured by the engine's own analysis code; an RBF C-SVC on the 59 features of the record,
// scaled to -1..1. A held-out set (other seeds, and crops of the fourth photograph only) is
// classified through the library's own classifier path with the finished record.
#include <libsvm/svm.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TrainingImages.h"
#include "analysis/CartoonDetector.h"
#include "analysis/CoreAnalysis.h"

namespace {

constexpr float kGamma = 0.5f;
constexpr uint32_t kRhoBits = 0xBE71E471u;  // the record's decision offset, -0.236222997
constexpr int kPositiveSlots = 624;
constexpr int kNegativeSlots = 696;

struct Sample {
  double descriptor[kCartoonDescriptorCount];
  int label;  // +1 clip art, -1 photograph
  std::string origin;
};

bool describe(const cv::Mat& bgr, int label, const std::string& origin, std::vector<Sample>* out) {
  LUMIVOIMAGEBLOB blob{};
  blob.bitDepth = 0;
  blob.width = bgr.cols;
  blob.height = bgr.rows;
  blob.rowBytes = ((bgr.cols * 24 + 31) / 32) * 4;
  std::vector<uint8_t> pixels(size_t(blob.rowBytes) * bgr.rows, 0);
  for (int y = 0; y < bgr.rows; ++y) memcpy(&pixels[size_t(y) * blob.rowBytes], bgr.ptr(y), size_t(bgr.cols) * 3);
  blob.pixels = pixels.data();
  LVIMAGEPARAM* block = NewImageParam();
  if (block == nullptr) return false;
  const bool ok = CalcCartoonDescriptors8(&blob, block, 1);
  if (ok) {
    Sample s;
    memcpy(s.descriptor, block->cartoonDescriptor, sizeof(s.descriptor));
    s.label = label;
    s.origin = origin;
    out->push_back(s);
  }
  FreeImageParam(block);
  return ok;
}

float fixedRho() {
  float rho;
  memcpy(&rho, &kRhoBits, sizeof(rho));
  return rho;
}

// The raw ranges of the features; the record keeps its five fixed pairs.
void featureRanges(const std::vector<Sample>& samples, const int32_t* features,
                   float ranges[kCartoonFeatureCount][2]) {
  for (int f = 0; f < kCartoonFeatureCount; ++f) {
    double lo = 1e300, hi = -1e300;
    for (const Sample& s : samples) {
      lo = std::min(lo, s.descriptor[features[f] - 1]);
      hi = std::max(hi, s.descriptor[features[f] - 1]);
    }
    if (!(hi > lo)) hi = lo + 1.0;
    ranges[f][0] = float(lo);
    ranges[f][1] = float(hi);
  }
  ranges[0][0] = 0.0f;
  ranges[0][1] = 1.0f;
  ranges[1][0] = 0.0f;
  ranges[1][1] = 0.99285f;
  ranges[2][0] = 0.0f;
  ranges[2][1] = 0.99701f;
  ranges[3][0] = 0.0f;
  ranges[3][1] = 0.50983f;
  ranges[58][0] = 0.34933f;
  ranges[58][1] = 99.99894f;
}

struct Problem {
  std::vector<double> y;
  std::vector<svm_node> nodes;
  std::vector<svm_node*> x;
  svm_problem problem{};
};

void buildProblem(const std::vector<Sample>& samples, const cd_model& record, Problem* p) {
  const int stride = kCartoonFeatureCount + 1;
  p->y.resize(samples.size());
  p->nodes.resize(samples.size() * stride);
  p->x.resize(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    p->y[i] = samples[i].label;
    svm_node* n = &p->nodes[i * stride];
    for (int f = 0; f < kCartoonFeatureCount; ++f) {
      const int k = record.features[f];
      n[f].index = k;
      n[f].value = CartoonScaleFeature(samples[i].descriptor[k - 1], record.ranges[f][0],
                                       record.ranges[f][1], record.lower, record.upper);
    }
    n[kCartoonFeatureCount].index = -1;
    p->x[i] = n;
  }
  p->problem.l = int(samples.size());
  p->problem.y = p->y.data();
  p->problem.x = p->x.data();
}

svm_parameter parameters(double C) {
  svm_parameter param{};
  param.svm_type = C_SVC;
  param.kernel_type = RBF;
  param.gamma = kGamma;
  param.C = C;
  param.cache_size = 200;
  param.eps = 1e-3;
  param.shrinking = 1;
  return param;
}

void quiet(const char*) {}

struct Score {
  int correct = 0, total = 0, falseClipArt = 0, missedClipArt = 0;
  std::vector<std::pair<std::string, std::pair<int, int>>> byOrigin;  // origin -> (wrong, total)
};

Score evaluate(const std::vector<Sample>& samples, const cd_model& record) {
  Score s;
  LVIMAGEPARAM* block = NewImageParam();
  for (const Sample& sample : samples) {
    memcpy(block->cartoonDescriptor, sample.descriptor, sizeof(sample.descriptor));
    const bool clipArt = isCartoonWithModel(block, 0, &record);
    const bool right = clipArt == (sample.label > 0);
    s.correct += right;
    s.total += 1;
    if (!right && clipArt) ++s.falseClipArt;
    if (!right && !clipArt) ++s.missedClipArt;
    auto it = std::find_if(s.byOrigin.begin(), s.byOrigin.end(),
                           [&](const auto& e) { return e.first == sample.origin; });
    if (it == s.byOrigin.end()) it = s.byOrigin.insert(s.byOrigin.end(), {sample.origin, {0, 0}});
    it->second.first += !right;
    it->second.second += 1;
  }
  FreeImageParam(block);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <photo folder> <output record> [training images per class]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const std::string output = argv[2];
  const int perClass = argc > 3 ? std::max(50, atoi(argv[3])) : 560;
  svm_set_print_string_function(quiet);

  const char* trainingPhotos[] = {"astronaut.jpg", "coffee.jpg", "chelsea.jpg"};
  const char* heldOutPhoto = "motorcycle.jpg";
  std::vector<cv::Mat> photos;
  for (const char* name : trainingPhotos) {
    cv::Mat m = training::loadJpeg(folder + "/" + name);
    if (m.empty()) {
      fprintf(stderr, "cannot read %s/%s\n", folder.c_str(), name);
      return 1;
    }
    photos.push_back(m);
  }
  const cv::Mat heldOut = training::loadJpeg(folder + "/" + heldOutPhoto);
  if (heldOut.empty()) {
    fprintf(stderr, "cannot read %s/%s\n", folder.c_str(), heldOutPhoto);
    return 1;
  }

  // Training set: clip art first, so that libsvm's first label is +1.
  std::vector<Sample> train, test;
  std::mt19937 rng(20240611);
  for (int i = 0; i < perClass; ++i) describe(training::clipArt(rng), 1, "clip art", &train);
  for (int i = 0; i < perClass; ++i) {
    if (i % 3 == 0) {
      describe(training::syntheticScene(rng), -1, "synthetic scene", &train);
    } else if (i % 3 == 1) {
      describe(training::photographedObjects(rng), -1, "photographed objects", &train);
    } else {
      describe(training::photoCrop(photos[(i / 3) % photos.size()], rng), -1, "photo crop", &train);
    }
  }
  std::mt19937 heldRng(777001);
  const int heldPerClass = perClass / 2;
  for (int i = 0; i < heldPerClass; ++i) describe(training::clipArt(heldRng), 1, "clip art", &test);
  for (int i = 0; i < heldPerClass; ++i) {
    if (i % 3 == 0) {
      describe(training::syntheticScene(heldRng), -1, "synthetic scene", &test);
    } else if (i % 3 == 1) {
      describe(training::photographedObjects(heldRng), -1, "photographed objects", &test);
    } else {
      describe(training::photoCrop(heldOut, heldRng), -1, "held-out photo crop", &test);
    }
  }
  // The untouched photographs themselves belong to the held-out check as well.
  for (const char* name : {"astronaut.jpg", "coffee.jpg", "chelsea.jpg", "motorcycle.jpg"}) {
    describe(training::loadJpeg(folder + "/" + name), -1, name, &test);
  }

  static cd_model record;  // 317,536 bytes: not on the stack
  memset(&record, 0, sizeof(record));
  record.gamma = kGamma;
  record.rho = fixedRho();
  record.lower = -1.0f;
  record.upper = 1.0f;
  CartoonFeatureNumbers(record.features);
  featureRanges(train, record.features, record.ranges);

  Problem problem;
  buildProblem(train, record, &problem);

  // Pick C by 5-fold cross-validation among the candidates whose model fits the record: at
  // most 624 + 696 vectors, a negative offset (so that the record's offset is a positive
  // rescaling of the decision function) and coefficients within -2..2 after that rescaling.
  double bestC = 0.0, bestAccuracy = -1.0;
  for (double C : {0.25, 0.5, 1.0, 2.0, 4.0}) {
    svm_parameter param = parameters(C);
    std::vector<double> predicted(train.size());
    svm_cross_validation(&problem.problem, &param, 5, predicted.data());
    int correct = 0;
    for (size_t i = 0; i < train.size(); ++i) correct += predicted[i] == problem.y[i];
    const double accuracy = double(correct) / train.size();
    svm_model* model = svm_train(&problem.problem, &param);
    const double rho = model->rho[0];
    const double scale = rho < 0 ? double(record.rho) / rho : -1.0;
    const bool fits = model->label[0] == 1 && model->nSV[0] <= kPositiveSlots &&
                      model->nSV[1] <= kNegativeSlots && scale > 0 && C * scale <= 2.0;
    printf("C %.2f: cross-validation %.4f, vectors %d + %d, rho %.5f%s\n", C, accuracy,
           model->nSV[0], model->nSV[1], rho, fits ? "" : " (does not fit the record)");
    if (fits && accuracy > bestAccuracy) {
      bestAccuracy = accuracy;
      bestC = C;
    }
    svm_free_and_destroy_model(&model);
  }
  if (bestC == 0.0) {
    fprintf(stderr, "no candidate fits the record\n");
    return 1;
  }

  svm_parameter param = parameters(bestC);
  svm_model* model = svm_train(&problem.problem, &param);
  // The decision sum(c K) - rho keeps its sign under a positive factor: rescale so that the
  // offset is the record's.
  const double scale = double(record.rho) / model->rho[0];
  int positive = 0, negative = 0;
  for (int i = 0; i < model->l; ++i) {
    const bool isPositive = i < model->nSV[0];
    cd_model_vector& v = record.vectors[isPositive ? positive++ : kPositiveSlots + negative++];
    v.coefficient = float(model->sv_coef[0][i] * scale);
    for (const svm_node* n = model->SV[i]; n->index != -1; ++n) {
      for (int f = 0; f < kCartoonFeatureCount; ++f) {
        if (record.features[f] == n->index) v.values[f] = float(n->value);
      }
    }
  }
  // Unused slots keep coefficient 0: they add nothing to the decision.
  record.l = kCartoonSupportVectors;
  record.nPositive = kPositiveSlots;
  record.nNegative = kNegativeSlots;
  printf("chosen C %.2f, %d + %d support vectors, scale %.5f\n", bestC, model->nSV[0],
         model->nSV[1], scale);
  svm_free_and_destroy_model(&model);

  const Score trainScore = evaluate(train, record);
  const Score testScore = evaluate(test, record);
  printf("training set: %d / %d correct\n", trainScore.correct, trainScore.total);
  printf("held-out set: %d / %d correct (%.2f %%), %d photographs called clip art, %d clip art missed\n",
         testScore.correct, testScore.total, 100.0 * testScore.correct / testScore.total,
         testScore.falseClipArt, testScore.missedClipArt);
  for (const auto& e : testScore.byOrigin) {
    printf("  %-20s %d wrong of %d\n", e.first.c_str(), e.second.first, e.second.second);
  }
  for (const Sample& s : test) {
    if (s.origin.find(".jpg") == std::string::npos) continue;
    LVIMAGEPARAM* block = NewImageParam();
    memcpy(block->cartoonDescriptor, s.descriptor, sizeof(s.descriptor));
    const bool clipArt = isCartoonWithModel(block, 0, &record);
    printf("  %s: score %.4f, threshold %.4f, %s\n", s.origin.c_str(), block->cartoonScore,
           block->cartoonThreshold, clipArt ? "clip art" : "photograph");
    FreeImageParam(block);
  }

  FILE* out = fopen(output.c_str(), "wb");
  if (out == nullptr || fwrite(&record, sizeof(record), 1, out) != 1) {
    fprintf(stderr, "cannot write %s\n", output.c_str());
    if (out != nullptr) fclose(out);
    return 1;
  }
  fclose(out);
  printf("wrote %s (%zu bytes)\n", output.c_str(), sizeof(record));
  return 0;
}

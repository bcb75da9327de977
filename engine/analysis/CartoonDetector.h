// Clip-art detector and histogram mode.
//
// The detector classifies the 90-value descriptor vector of an analysis block (colour and
// brightness values 0..46 and 89 from the analysis's histogram stage, gradient values 47..88 from
// calcGradientDescriptors) with an RBF support-vector machine over 59 of the values, each scaled
// to -1..1. Its model is the constant record gCDModel, evaluated with libsvm.
#pragma once

#include <stdint.h>

#include "core/ImageRecords.h"

struct svm_model;

constexpr int kCartoonDescriptorCount = 90;
constexpr int kCartoonFeatureCount = 59;
constexpr int kCartoonSupportVectors = 1320;

// One support vector of the record: alpha * y (within -2..2), then the scaled feature values.
struct cd_model_vector {
  float coefficient;
  float values[kCartoonFeatureCount];
};

// The model record, 317,536 bytes, little-endian, as kept in data/cartoon_model.bin.
struct cd_model {
  float gamma;         // RBF gamma
  float rho;           // decision offset
  int32_t l;           // support vectors in use (at most kCartoonSupportVectors)
  int32_t nPositive;   // vectors of class +1 (clip art), stored first
  int32_t nNegative;   // vectors of class -1 (photograph)
  int32_t features[kCartoonFeatureCount];  // 1-based positions in cartoonDescriptor
  float lower;         // scaled range
  float upper;
  float ranges[kCartoonFeatureCount][2];   // raw minimum and maximum of each feature
  cd_model_vector vectors[kCartoonSupportVectors];
};
static_assert(sizeof(cd_model) == 317536, "the model record layout is fixed");

// The library's model (linked in from data/cartoon_model.bin).
extern "C" const cd_model gCDModel;

// Feature numbers of the model: 3k + 1 and 3k + 2 for k = 0..15, then 49 + 5o, 50 + 5o and
// 51 + 5o for o = 0..7 (the populated magnitude bins of each orientation), then 88, 89, 90.
void CartoonFeatureNumbers(int32_t out[kCartoonFeatureCount]);

// Scales one raw descriptor value into the record's range (the record's rule, in double
// precision on the float bounds).
double CartoonScaleFeature(double x, float minimum, float maximum, float lower, float upper);

// A new libsvm model of the record (C-SVC, RBF, labels +1 and -1); the model owns its nodes.
// Release with svm_free_and_destroy_model. Null when memory runs out.
svm_model* create_model(const cd_model* record);
// Fills the settings and header arrays (rho, labels, counts) of the record into a model,
// without the support vectors. Returns false when an array cannot be allocated.
bool fill_model_header(svm_model* model, const cd_model* record);

// Gradient descriptors 47..88 of a 3-byte-per-pixel image (any channel order): the histogram of
// orientation code by magnitude bin, the mean and the sample deviation of the magnitude. Adds
// into the zeroed slots, so it runs once per block. Leaves the slots unchanged when its work
// planes cannot be had.
void calcGradientDescriptors(LVIMAGEPARAM* block, const uint8_t* pixels, int rows, int columns,
                             int rowStride);
// The same in its two parts, for a caller that has the grey plane (max(r, g, b), rows x columns
// without padding) already: the gradient operator, split into row bands (on threads when bands
// >= 2; the bytes do not depend on the band count), gives the magnitude plane and the counts of
// orientation code by magnitude bin; the running sums over the magnitudes, sequential by their
// definition, then write the slots. CartoonGradientMagnitudes returns false when its work memory
// cannot be had.
struct CartoonGradientCounts {
  uint64_t cell[8][5];  // [orientation code][magnitude bin]
};
bool CartoonGradientMagnitudes(const uint8_t* grey, int rows, int columns, int bands,
                               uint8_t* magnitude, CartoonGradientCounts* counts);
void CartoonGradientStatistics(LVIMAGEPARAM* block, const uint8_t* magnitude,
                               const CartoonGradientCounts& counts, int rows, int columns);
// The running single-precision sum of n magnitudes and their running squared deviation (each
// step's increment in double, the total rounded to single precision after every pixel), as the
// statistics above take them. The InOrder form is the definition, one pixel after the other;
// the other gives the same bits with a shorter chain of dependent operations per pixel.
struct CartoonMagnitudeMoments {
  float sum;
  float squaredDeviation;
};
CartoonMagnitudeMoments CartoonMagnitudeRunningMoments(const uint8_t* magnitude, int64_t n);
CartoonMagnitudeMoments CartoonMagnitudeRunningMomentsInOrder(const uint8_t* magnitude, int64_t n);

// Classifies the descriptor with gCDModel; sensitivity -100..100 moves the threshold (100: fewer
// images count as clip art). Writes cartoonThreshold, cartoonScore and cartoonFlag; returns true
// for clip art. Returns false and writes nothing when the model cannot be built.
bool isCartoon(LVIMAGEPARAM* block, int sensitivity);
// The same with another model record (the training program checks its candidates with it).
bool isCartoonWithModel(LVIMAGEPARAM* block, int sensitivity, const cd_model* record);
// cartoonDescriptor[k] for k = 0..89, else 0.
double getCdDescriptor(const LVIMAGEPARAM* block, int k);

// Dominant mode of a 256-level histogram: dark = 1 when dark levels dominate, weight = 1.0 for
// one peak and 0.5 for two. Always returns true.
bool getHistogramMode(const uint64_t* histogram, int* dark, double* weight);
// True when the peak at a is broad and carries more mass than the peak at b.
bool is_full_mode(const double* smoothed, int a, int b);
// values[i] plus the window of w values around it (see is_full_mode).
double integrateHist(const double* values, int i, int w);

// Direction codes 0..7 of the clip-art gradients (see the .cpp); exposed for the tests.
uint8_t CartoonDirectionCode(int gx, int gy);

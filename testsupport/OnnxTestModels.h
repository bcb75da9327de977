// Small real ONNX networks of every model kind, built with libonnx in the test itself, and the
// containers that wrap them. Most networks ignore the image and emit fixed values (zero weights,
// chosen biases) so that every head, threshold and decoder can be checked by hand; a few are
// image-dependent where the input path itself is under test.
#ifndef LUMIVO_AI_TESTS_ONNXTESTMODELS_H
#define LUMIVO_AI_TESTS_ONNXTESTMODELS_H

#include "aiengine/KmfContainer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testmodels {

struct Output {
  std::string name;
  std::vector<int64_t> shape;  // declared; -1 for the open batch dimension
  std::vector<float> values;   // the fixed values the output carries (count = product of shape)
};

// A network with one image input of the given declared shape (channels last when the last
// dimension is 3 and the second is not) and outputs with fixed values.
std::string constantModel(const std::vector<int64_t>& inputShape, const std::vector<Output>& outputs,
                          const std::string& inputName = "image");

// Scene model: input [1, 3, 448, 448] or [1, 448, 448, 3]; head 0 [1, n0], optional head 1 [1, n1].
std::string sceneModel(bool channelsFirst, const std::vector<float>& head0,
                       const std::vector<float>& head1 = {});

// Classifier feature extractor: input [1, 3, side, side] -> the mean of each channel, [1, 3].
std::string channelMeanModel(int side);

// Dynamic model: input [1, 256, 256, 3]; outputs [1, 9, 3, 2], [1, 16, 16, 54], [1, 16, 16, 1].
// Every local set is localSet (curve order, values before the 65,025 scale; emitted in the models'
// output order through kDynamicTo of LMVDynamicOrder.h) plus, on curve value redSlopeIndex,
// redSlopeWeight × the sum of the red channel over its 16 × 16 cell; the global set is the mean
// of the local sets; the weights are all weight.
std::string dynamicModel(const std::vector<float>& localSet, int redSlopeIndex,
                         float redSlopeWeight, float weight);

// Skin segmentation: input [1, 256, 256, 3] -> [1, 256, 256, 6]; class scores are
// (0.1, r, g, b, 0, 0) of the normalised input.
std::string skinModel();

// Skin segmentation by colour: input [1, 256, 256, 3] -> [1, 256, 256, 6]; class 3 for skin tones
// (red above green above blue by skin-like margins), 1 for saturated reds, 4 for dark pixels, 0 else.
std::string skinToneModel();

// Lens segmentation: input [1, 256, 256, 3] -> [1, 256, 256, 1], the red channel.
std::string lensModel();

// Blend shapes: input [1, 146, 2] points -> output [52], the first 52 input values.
std::string blendShapeModel();

// Bytes of a model as a MemBlock.
MemBlock block(const std::string& bytes);
MemBlock block(const char* text);

// A libsvm model text: linear two-class classifier with probability information, whose decision
// value is feature 1 - feature 2 (labels first, second) and probability 1 / (1 + exp(-2 dec)).
std::string linearSvmText(int firstLabel, int secondLabel, bool withProbability = true);

// Everything saveKMFMem takes, with the defaults of a model without classifiers or additions.
struct ContainerRecipe {
  std::string payload;
  std::string svm1, svm2, tableA, tableB, preset;
  int inputMode = 0;
  int preprocessMode = 3;
  double firstThreshold = 0.0;
  double secondThreshold = 0.0;
  int kindHint = -1;
  std::vector<int32_t> lbds, cnnl;
};
// Writes the container to a temporary file and returns its path.
std::string writeContainer(const std::string& name, const ContainerRecipe& recipe);

std::string tempPath(const std::string& name);
std::vector<unsigned char> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<unsigned char>& bytes);

} // namespace testmodels

#endif

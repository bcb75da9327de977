// The libsvm text reader: the same model as libsvm's own loader, bounded to its byte range, and
// refusing texts whose counts do not hold.
#include "testsupport/OnnxTestModels.h"
#include "runtime/SvmText.h"

#include <gtest/gtest.h>
#include <libsvm/svm.h>

#include <cmath>
#include <string>

using namespace testmodels;

namespace {

// Checks lmvai::svmModelFromText, which parses a libsvm model from a byte range and returns a
// model that the caller frees, or null with a message. Accepted texts are judged by their
// predictions, against libsvm's own loader and against a value worked out by hand. Refused ones
// are a sound text with one detail broken, or counts that agree with each other but not with the
// text's length.
const char* kThreeClassRbf =
    "svm_type c_svc\nkernel_type rbf\ngamma 0.5\nnr_class 3\ntotal_sv 4\n"
    "rho 0.1 -0.2 0.3\nlabel 7 8 9\nprobA -1.5 -2 -1\nprobB 0.1 0 -0.1\nnr_sv 2 1 1\nSV\n"
    "0.5 0.25 1:0.2 2:0.4 \n0.5 -0.25 1:0.9 3:0.1 \n-1 0.75 2:0.6 \n-0.3 -1 1:0.1 2:0.1 3:0.8 \n";

} // namespace

TEST(AiSvmText, PredictsLikeLibsvmsOwnLoader)
{
  const std::string path = tempPath("rbf.model");
  // Three classes make three pairs, hence three values each for rho, probA and probB. A support
  // vector line starts with two coefficients, one fewer than the classes, and nr_sv 2 + 1 + 1
  // matches total_sv 4.
  const std::string text = kThreeClassRbf;
  // libsvm's loader reads only from a file, so the same text goes to a temporary one for the
  // reference model.
  writeFile(path, std::vector<unsigned char>(text.begin(), text.end()));
  svm_model* reference = svm_load_model(path.c_str());
  ASSERT_TRUE(reference);
  std::string error;
  svm_model* ours = lmvai::svmModelFromText(text.data(), text.size(), &error);
  ASSERT_TRUE(ours) << error;
  EXPECT_EQ(svm_check_probability_model(ours), 1);
  const double inputs[][3] = {{0.2, 0.4, 0.0}, {0.9, 0.0, 0.1}, {0.5, 0.5, 0.5}, {0.0, 0.0, 1.0}};
  for (const auto& in : inputs) {
    // Index -1 ends a libsvm vector; without it the prediction would read past the array.
    svm_node x[] = {{1, in[0]}, {2, in[1]}, {3, in[2]}, {-1, 0.0}};
    double pa[3], pb[3];
    EXPECT_EQ(svm_predict_probability(ours, x, pa), svm_predict_probability(reference, x, pb));
    for (int k = 0; k < 3; ++k)
      EXPECT_DOUBLE_EQ(pa[k], pb[k]);
  }
  svm_free_and_destroy_model(&reference);
  // libsvm's own function frees this model too, so the reader must allocate its parts in the way
  // that function releases them.
  svm_free_and_destroy_model(&ours);
}

TEST(AiSvmText, LinearTwoClassProbabilityByHand)
{
  const std::string text = linearSvmText(1, 5);
  svm_model* model = lmvai::svmModelFromText(text.data(), text.size(), nullptr);
  ASSERT_TRUE(model);
  // decision value = x1 - x2 = 0.5; P(first) = 1 / (1 + exp(-2 × 0.5)) = 0.731
  svm_node x[] = {{1, 0.75}, {2, 0.25}, {-1, 0.0}};
  double p[2];
  EXPECT_EQ(svm_predict_probability(model, x, p), 1.0);
  // A loose tolerance, because libsvm may approach class probabilities by iteration; their sum is
  // held much tighter.
  EXPECT_NEAR(p[0], 1.0 / (1.0 + std::exp(-1.0)), 0.005);
  EXPECT_NEAR(p[0] + p[1], 1.0, 1e-9);
  svm_free_and_destroy_model(&model);
}

TEST(AiSvmText, ReadsOnlyItsRange)
{
  // Two models back to back: the first range must not take the second's lines as vectors.
  const std::string first = linearSvmText(1, 5);
  const std::string both = first + linearSvmText(201, 202);
  // The range ends where the second model's text begins, with no terminator between them, so only
  // the length can stop the reader.
  svm_model* model = lmvai::svmModelFromText(both.data(), first.size(), nullptr);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->l, 2);
  EXPECT_EQ(model->label[0], 1);
  svm_free_and_destroy_model(&model);
}

TEST(AiSvmText, RefusesMoreCoefficientsThanTheTextCouldHold)
{
  // 100 classes and 200 one-character support vector lines: consistent counts, but 99 x 200
  // coefficients cannot fit in a text this short, so nothing is reserved for them.
  const int classes = 100;
  // The counts agree with each other: 100 x 99 / 2 = 4950 rho values, 100 labels, and 100 x 2 =
  // 200 vectors.
  std::string text = "svm_type c_svc\nkernel_type linear\nnr_class 100\ntotal_sv 200\nrho";
  for (int i = 0; i < classes * (classes - 1) / 2; ++i)
    text += " 0";
  text += "\nlabel";
  for (int i = 0; i < classes; ++i)
    text += " " + std::to_string(i + 1);
  text += "\nnr_sv";
  for (int i = 0; i < classes; ++i)
    text += " 2";
  text += "\nSV\n";
  for (int i = 0; i < 200; ++i)
    text += "0\n";
  // The text has 10871 characters, fewer than the 19800 coefficients it announces. Shortening the
  // lists keeps this true; lengthening them may not.
  ASSERT_LT(text.size(), size_t(99 * 200));
  std::string error;
  svm_model* model = lmvai::svmModelFromText(text.data(), text.size(), &error);
  EXPECT_FALSE(model);
  // The exact message proves that this check refused the text, not one of the others.
  EXPECT_EQ(error, "coefficient count larger than the model text");
  if (model)
    svm_free_and_destroy_model(&model);
}

TEST(AiSvmText, RefusesTextsWhoseCountsDoNotHold)
{
  const std::string good = linearSvmText(1, 5);
  // Changes the first occurrence in a copy of the good text. If the pattern is not there, find
  // gives npos and string::replace throws, so a case cannot silently test the unchanged text.
  auto replace = [&good](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  struct Case {
    const char* why;
    std::string text;
  } cases[] = {
      {"total_sv beyond the text", replace("total_sv 2", "total_sv 2000000")},
      {"nr_sv not adding up", replace("nr_sv 1 1", "nr_sv 1 5")},
      {"too few labels", replace("label 1 5", "label 1")},
      {"huge class count", replace("nr_class 2", "nr_class 1000000")},
      {"precomputed kernel", replace("kernel_type linear", "kernel_type precomputed")},
      {"indices not ascending", replace("1 1:1 ", "1 2:1 1:1 ")},
      {"negative index", replace("1 1:1 ", "1 -4:1 ")},
      {"no SV marker", replace("SV\n", "")},
      {"unknown type", replace("c_svc", "d_svc")},
      {"unknown key", replace("rho 0", "rhubarb 0")},
      {"missing rho", replace("rho 0\n", "")},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    std::string error;
    svm_model* model = lmvai::svmModelFromText(c.text.data(), c.text.size(), &error);
    EXPECT_FALSE(model) << c.why;
    // A message is required for each refusal except that of the empty text.
    EXPECT_FALSE(c.text.empty() ? false : error.empty()) << c.why;
    if (model)
      svm_free_and_destroy_model(&model);
  }
}

/*
 * Builds a libsvm model from its text form held in memory. The text is split into lines, the
 * header's key lines are gathered into locals, and the counts are checked against each other and
 * against the text before the support vectors are parsed. All parsing fills C++ containers, so a
 * bad model returns before the C structure exists. Only then is the model allocated, with malloc
 * and calloc, because libsvm's own routine releases it with free. The caller owns the result and
 * gives it back through svm_free_and_destroy_model.
 */
#include "runtime/SvmText.h"

#include <libsvm/svm.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace lmvai {

namespace {

// The order matters: a name's position is stored as the libsvm enum value, so "c_svc" at 0 is
// C_SVC and "precomputed" at 4 is PRECOMPUTED.
const char* const kSvmTypes[] = {"c_svc", "nu_svc", "one_class", "epsilon_svr", "nu_svr"};
const char* const kKernelTypes[] = {"linear", "polynomial", "rbf", "sigmoid", "precomputed"};

int indexOf(const char* const* names, int count, const std::string& name)
{
  for (int i = 0; i < count; ++i) {
    if (name == names[i])
      return i;
  }
  return -1;
}

// The whole token must be a number, so "1.5x" fails. errno is cleared first because strtod sets it
// on a range error but never resets it.
bool readDouble(std::istringstream& in, double* value)
{
  std::string token;
  if (!(in >> token))
    return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(token.c_str(), &end);
  return end && *end == '\0' && errno != ERANGE;
}

// Goes through long, then checks the int range separately, since long is wider than int on many
// platforms and strtol alone would accept 3000000000 there.
bool readInt(std::istringstream& in, int* value)
{
  std::string token;
  if (!(in >> token))
    return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(token.c_str(), &end, 10);
  if (!end || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX)
    return false;
  *value = static_cast<int>(v);
  return true;
}

// Null means either an empty vector or a failed allocation; the caller has to look at the vector
// to tell them apart.
template <typename T>
T* copyToMalloc(const std::vector<T>& values)
{
  if (values.empty())
    return nullptr;
  T* block = static_cast<T*>(std::malloc(values.size() * sizeof(T)));
  if (block)
    std::memcpy(block, values.data(), values.size() * sizeof(T));
  return block;
}

} // namespace

svm_model* svmModelFromText(const char* text, size_t length, std::string* error)
{
  // Returns a typed null so that each error path can be a single return statement; a null error
  // pointer just drops the reason.
  auto fail = [error](const std::string& why) -> svm_model* {
    if (error)
      *error = why;
    return nullptr;
  };
  if (!text || length == 0)
    return fail("empty classifier model");

  // The range may be followed by a second model: only these bytes are read.
  const std::string body(text, length);
  std::vector<std::string> lines;
  {
    size_t start = 0;
    while (start < body.size()) {
      // The last line needs no newline. A carriage return before the newline stays in the line,
      // but stream extraction treats it as whitespace.
      size_t end = body.find('\n', start);
      if (end == std::string::npos)
        end = body.size();
      lines.push_back(body.substr(start, end - start));
      start = end + 1;
    }
  }

  // The -1 values mark fields the header must supply and are refused after the loop. degree, gamma
  // and coef0 are optional and keep these defaults. A repeated key replaces what the earlier one
  // set.
  int svmType = -1;
  int kernelType = -1;
  int degree = 3;
  double gamma = 0.0;
  double coef0 = 0.0;
  int nrClass = -1;
  int totalSv = -1;
  std::vector<std::string> rhoLine, labelLine, probALine, probBLine, nrSvLine;
  bool sawRho = false, sawLabel = false, sawProbA = false, sawProbB = false, sawNrSv = false;
  size_t line = 0;
  bool sawSv = false;
  for (; line < lines.size(); ++line) {
    std::istringstream in(lines[line]);
    std::string key;
    if (!(in >> key))
      continue;
    std::vector<std::string> rest;
    for (std::string token; in >> token;)
      rest.push_back(token);
    auto restStream = [&rest]() {
      std::string joined;
      for (const auto& t : rest)
        joined += t + " ";
      return std::istringstream(joined);
    };
    if (key == "svm_type") {
      svmType = rest.empty() ? -1 : indexOf(kSvmTypes, 5, rest[0]);
      if (svmType < 0)
        return fail("unknown svm_type");
    } else if (key == "kernel_type") {
      kernelType = rest.empty() ? -1 : indexOf(kKernelTypes, 5, rest[0]);
      if (kernelType < 0)
        return fail("unknown kernel_type");
    } else if (key == "degree") {
      auto s = restStream();
      if (!readInt(s, &degree))
        return fail("bad degree");
    } else if (key == "gamma") {
      auto s = restStream();
      if (!readDouble(s, &gamma))
        return fail("bad gamma");
    } else if (key == "coef0") {
      auto s = restStream();
      if (!readDouble(s, &coef0))
        return fail("bad coef0");
    } else if (key == "nr_class") {
      auto s = restStream();
      if (!readInt(s, &nrClass))
        return fail("bad nr_class");
    } else if (key == "total_sv") {
      auto s = restStream();
      if (!readInt(s, &totalSv))
        return fail("bad total_sv");
    } else if (key == "rho") {
      // List lines are kept as tokens and parsed after the loop, because the expected length
      // depends on nr_class, which may come later.
      rhoLine = rest;
      sawRho = true;
    } else if (key == "label") {
      labelLine = rest;
      sawLabel = true;
    } else if (key == "probA") {
      probALine = rest;
      sawProbA = true;
    } else if (key == "probB") {
      probBLine = rest;
      sawProbB = true;
    } else if (key == "nr_sv") {
      nrSvLine = rest;
      sawNrSv = true;
    } else if (key == "SV") {
      sawSv = true;
      // Steps past the SV line so that line is the index of the first support vector when the loop
      // ends.
      ++line;
      break;
    } else {
      return fail("unknown key " + key);
    }
  }
  if (svmType < 0 || kernelType < 0 || !sawSv)
    return fail("incomplete classifier header");
  // A precomputed kernel indexes the caller's feature vector by values stored in the model,
  // which an outside file must not control.
  if (kernelType == PRECOMPUTED)
    return fail("precomputed kernels are not accepted");
  const bool classification = svmType == C_SVC || svmType == NU_SVC;
  // Regression and one-class models are stored with two classes, which gives them one coefficient
  // per vector and a single rho.
  if (nrClass < 2 || (!classification && nrClass != 2))
    return fail("bad class count");
  const size_t remaining = lines.size() - line;
  // Each support vector takes one line, so the count cannot exceed the lines left; this also
  // bounds the row allocations below.
  if (totalSv < 0 || static_cast<size_t>(totalSv) > remaining)
    return fail("support vector count does not match the text");
  // Bounds the coefficient rows even when total_sv is 0, a case in which the product test further
  // down passes for any class count.
  if (static_cast<size_t>(nrClass) > length)
    return fail("class count larger than the model text");
  // One value per pair of classes; a hostile class count must not overflow the product.
  const size_t pairCount = static_cast<size_t>(static_cast<int64_t>(nrClass) * (nrClass - 1) / 2);

  auto parseDoubles = [](const std::vector<std::string>& tokens, size_t count,
                         std::vector<double>* out) {
    // The count is compared before anything is stored, so a huge expected count costs no memory.
    // Four classes need 4 * 3 / 2 = 6 values.
    if (tokens.size() != count)
      return false;
    out->clear();
    for (const auto& t : tokens) {
      char* end = nullptr;
      const double v = std::strtod(t.c_str(), &end);
      if (!end || *end != '\0')
        return false;
      out->push_back(v);
    }
    return true;
  };
  auto parseInts = [](const std::vector<std::string>& tokens, size_t count,
                      std::vector<int>* out) {
    if (tokens.size() != count)
      return false;
    out->clear();
    for (const auto& t : tokens) {
      char* end = nullptr;
      errno = 0;
      const long v = std::strtol(t.c_str(), &end, 10);
      if (!end || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
      out->push_back(static_cast<int>(v));
    }
    return true;
  };

  std::vector<double> rho, probA, probB;
  std::vector<int> labels, nrSv;
  if (!sawRho || !parseDoubles(rhoLine, pairCount, &rho))
    return fail("bad rho");
  if (sawProbA && !parseDoubles(probALine, pairCount, &probA))
    return fail("bad probA");
  if (sawProbB && !parseDoubles(probBLine, pairCount, &probB))
    return fail("bad probB");
  if (classification) {
    if (!sawLabel || !parseInts(labelLine, nrClass, &labels))
      return fail("bad label list");
    if (!sawNrSv || !parseInts(nrSvLine, nrClass, &nrSv))
      return fail("bad nr_sv");
    // The sum is wider than int, so large per-class counts cannot wrap around to a matching total.
    long long sum = 0;
    for (int n : nrSv) {
      if (n < 0)
        return fail("bad nr_sv");
      sum += n;
    }
    if (sum != totalSv)
      return fail("nr_sv does not add up to total_sv");
  } else if (sawLabel || sawNrSv) {
    // Passing the list's own length makes the count test pass, so for these model types only the
    // numbers themselves are checked.
    if (sawLabel && !parseInts(labelLine, labelLine.size(), &labels))
      return fail("bad label list");
    if (sawNrSv && !parseInts(nrSvLine, nrSvLine.size(), &nrSv))
      return fail("bad nr_sv");
  }

  // Support vectors: (nr_class - 1) coefficients, then index:value pairs in ascending order.
  const int coefCount = nrClass - 1;
  // Every coefficient takes at least one character of the text: a hostile header must not make
  // the reader reserve more than the text could ever fill.
  if (static_cast<uint64_t>(coefCount) * static_cast<uint64_t>(totalSv) > length)
    return fail("coefficient count larger than the model text");
  // The text has one row per vector, while libsvm keeps one row per coefficient, so values are
  // stored transposed as coefs[k][i].
  std::vector<std::vector<double>> coefs(coefCount, std::vector<double>(totalSv));
  std::vector<std::vector<svm_node>> vectors(totalSv);
  size_t nodeTotal = 0;
  for (int i = 0; i < totalSv; ++i) {
    std::istringstream in(lines[line + i]);
    for (int k = 0; k < coefCount; ++k) {
      if (!readDouble(in, &coefs[k][i]))
        return fail("bad support vector coefficient");
    }
    // Starting at 0 makes 1 the lowest index accepted. Indices must rise strictly, as libsvm's
    // kernels walk two vectors side by side and rely on that order.
    int lastIndex = 0;
    for (std::string pair; in >> pair;) {
      const size_t colon = pair.find(':');
      if (colon == std::string::npos)
        return fail("bad support vector entry");
      char* end = nullptr;
      errno = 0;
      const long index = std::strtol(pair.c_str(), &end, 10);
      // The digits must end exactly at the colon, so "3x:1" fails. ":1" converts nothing, leaves
      // index 0 and fails the order test.
      if (end != pair.c_str() + colon || errno == ERANGE || index <= lastIndex || index > INT_MAX)
        return fail("bad support vector index");
      const double value = std::strtod(pair.c_str() + colon + 1, &end);
      if (!end || *end != '\0')
        return fail("bad support vector value");
      vectors[i].push_back({static_cast<int>(index), value});
      lastIndex = static_cast<int>(index);
    }
    // The extra node is the terminator: vectors with 2 and 0 entries need 3 + 1 = 4 nodes.
    nodeTotal += vectors[i].size() + 1;
  }

  // Zeroed memory leaves every pointer not set below null, which the library's release routine
  // accepts.
  svm_model* model = static_cast<svm_model*>(std::calloc(1, sizeof(svm_model)));
  if (!model)
    return fail("out of memory");
  model->param.svm_type = svmType;
  model->param.kernel_type = kernelType;
  model->param.degree = degree;
  model->param.gamma = gamma;
  model->param.coef0 = coef0;
  model->nr_class = nrClass;
  model->l = totalSv;
  // Tells libsvm that the nodes belong to the model. It frees them through SV[0] alone, so all
  // vectors have to share one block that starts there.
  model->free_sv = 1;
  model->rho = copyToMalloc(rho);
  model->probA = copyToMalloc(probA);
  model->probB = copyToMalloc(probB);
  model->label = copyToMalloc(labels);
  model->nSV = copyToMalloc(nrSv);
  model->sv_coef = static_cast<double**>(std::calloc(coefCount, sizeof(double*)));
  model->SV = static_cast<svm_node**>(std::calloc(totalSv > 0 ? totalSv : 1, sizeof(svm_node*)));
  svm_node* space = static_cast<svm_node*>(std::malloc((nodeTotal ? nodeTotal : 1) * sizeof(svm_node)));
  // The optional arrays may be null only when their vectors are empty. rho is never empty, since
  // two classes already make one pair.
  bool ok = model->rho && model->sv_coef && model->SV && space &&
            (probA.empty() || model->probA) && (probB.empty() || model->probB) &&
            (labels.empty() || model->label) && (nrSv.empty() || model->nSV);
  for (int k = 0; ok && k < coefCount; ++k) {
    model->sv_coef[k] = static_cast<double*>(std::malloc((totalSv ? totalSv : 1) * sizeof(double)));
    ok = model->sv_coef[k] != nullptr;
    if (ok && totalSv > 0)
      std::memcpy(model->sv_coef[k], coefs[k].data(), totalSv * sizeof(double));
  }
  if (ok) {
    size_t at = 0;
    for (int i = 0; i < totalSv; ++i) {
      // Each vector points into the shared block, right after the terminator of the one before.
      // With 2 and 0 entries, SV[1] is space + 3.
      model->SV[i] = space + at;
      for (const svm_node& n : vectors[i])
        space[at++] = n;
      space[at++] = {-1, 0.0};
    }
    // With no vectors libsvm never looks at SV[0], so nothing would release the block later.
    if (totalSv == 0) {
      std::free(space);
      space = nullptr;
    }
  } else {
    // The node block is freed here because SV[0] does not point to it yet. With SV[0] null the
    // release routine cannot free it twice, and coefficient rows that were never allocated are
    // null from calloc.
    std::free(space);
    if (model->SV && totalSv > 0)
      model->SV[0] = nullptr;
    svm_free_and_destroy_model(&model);
    return fail("out of memory");
  }
  return model;
}

} // namespace lmvai

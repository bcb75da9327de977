// libsvm classifier models read from a byte range of a model container.
//
// libsvm itself only loads from a named file and trusts what it reads; a container is outside
// input, so the text format is parsed here, every count checked against what the text holds, and
// the result built in libsvm's own memory layout so that libsvm predicts with it and frees it.
#ifndef LUMIVO_AI_SVMTEXT_H
#define LUMIVO_AI_SVMTEXT_H

#include <cstddef>
#include <string>

struct svm_model;

namespace lmvai {

// The model described by length bytes of libsvm model text (no terminator needed), or null with a
// reason in *error. Free the result with svm_free_and_destroy_model.
svm_model* svmModelFromText(const char* text, size_t length, std::string* error);

} // namespace lmvai

#endif

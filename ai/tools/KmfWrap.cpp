// Wraps one ONNX network into a ".kmf" container for the library to load:
//   lumivo_kmf_wrap <output.kmf> <network.onnx> <input mode> <preprocess mode> <kind>
// The build runs it on the packaged face detectors; nothing is read or written elsewhere.
#include "aiengine/LMVAIEngine.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <output.kmf> <network.onnx> <input mode> <preprocess mode> <kind>\n",
                 argv[0]);
    return 2;
  }
  const MemBlock payload = MemBlock::fromFile(argv[2]);
  if (payload.empty()) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[2]);
    return 1;
  }
  const int inputMode = std::atoi(argv[3]);
  const int preprocessMode = std::atoi(argv[4]);
  const int kind = std::atoi(argv[5]);
  if (!LMVAIEngine::saveKMFMem(argv[1], payload, MemBlock(), MemBlock(), MemBlock(), MemBlock(),
                               MemBlock(), inputMode, preprocessMode, 0.0, 0.0, kind, MemBlock(),
                               MemBlock())) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  // The container must load back as the kind it was written as.
  LMVAIEngine check;
  if (check.loadKMF(argv[1], 0, nullptr) != 0 || check.getModelInfo(true).kind != kind) {
    std::fprintf(stderr, "%s: %s does not load back as kind %d\n", argv[0], argv[1], kind);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}

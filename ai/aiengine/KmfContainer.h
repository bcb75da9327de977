// The ".kmf" model container: a 2000-byte header area, optional additions, the network in ONNX
// form as a scrambled payload and up to two libsvm models as text. Little-endian throughout.
#ifndef LUMIVO_AI_KMFCONTAINER_H
#define LUMIVO_AI_KMFCONTAINER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A whole file (or any other run of bytes) as one owned block; empty means absent.
struct MemBlock {
  std::vector<unsigned char> bytes;

  MemBlock() = default;
  explicit MemBlock(std::vector<unsigned char> data) : bytes(std::move(data)) {}
  MemBlock(const void* data, size_t length);
  static MemBlock fromString(const std::string& text);
  // Empty when the file cannot be read.
  static MemBlock fromFile(const char* path);

  bool empty() const { return bytes.empty(); }
  size_t size() const { return bytes.size(); }
  const unsigned char* data() const { return bytes.data(); }
};

// What loadKMF copies out of a container for the tools that rewrite it.
struct KMFContents {
  MemBlock payload;  // unscrambled
  MemBlock svm1;
  MemBlock svm2;
  MemBlock tableA;  // threshold tables as text
  MemBlock tableB;
  MemBlock lbds;
  MemBlock cnnl;
  int32_t inputMode = 0;
  int32_t preprocessMode = 0;
  double firstThreshold = 0.0;
  double secondThreshold = 0.0;
};

namespace kmf {

constexpr int32_t kVersionWritten = 5;
constexpr int kHeaderAreaSize = 2000;
constexpr int kHeaderSizeV1 = 1040;
constexpr int kHeaderSizeV2 = 1048;  // versions 2 and 3
constexpr int kHeaderSizeV4 = 1064;  // versions 4 and 5
constexpr int kAdditionHeaderSize = 20;
// Additions a container may chain, and label values (lbds and cnnl together) it may carry: far
// above what a model has, far below what could exhaust memory.
constexpr int kMaxAdditions = 64;
constexpr int64_t kMaxLabelValues = 65536;

// Header field offsets.
constexpr int kOffVersion = 0;
constexpr int kOffKind = 4;
constexpr int kOffInputMode = 8;
constexpr int kOffPreprocessMode = 12;
constexpr int kOffPayload = 16;
constexpr int kOffPayloadLength = 20;
constexpr int kOffSvm1 = 24;
constexpr int kOffSvm1Length = 28;
constexpr int kOffFirstAddition = 32;
constexpr int kOffSvm2 = 36;
constexpr int kOffSvm2Length = 40;
constexpr int kOffThreshold1 = 48;
constexpr int kOffThreshold2 = 56;
constexpr int kOffDescription = 64;
constexpr int kDescriptionSize = 1000;

extern const char kKMFAdditionSVM2TablesType[5];       // "add0"
extern const char kKMFAdditionDefaultPresetType[5];    // "pres"
extern const char kKMFAdditionLabelsForDs[5];          // "lbds"
extern const char kKMFAdditionCnnIndexToCanonicalLabels[5];  // "cnnl"
extern const char kKMFAdditionNoneType[5];             // "none"

int headerSizeForVersion(int32_t version);

// Scrambles or unscrambles (the same operation) bytes whose key phase starts at the first byte.
void scramble(unsigned char* bytes, size_t length);

// -1 when there is no text, no group element, an empty value or no number.
int presetGroupIdFromPreset(const char* text, size_t length);

// Rows of a square table of ints from text ("index,v,v,...\n" per row); empty when not square.
std::vector<std::vector<int32_t>> squareTableOfIntsFromCsv(const std::string& text);

// The text form of a table that squareTableOfIntsFromCsv reads back.
std::string tableToText(const std::vector<std::vector<int32_t>>& table);

// Every comma-separated piece that reads as a decimal integer, as little-endian int32 values.
MemBlock csvToMemBlockOfInts(const char* path);

} // namespace kmf

#endif

/*
 * Reads and writes the container that packs a network with its preset, label lists, threshold
 * tables and SVM texts. loadKMF goes from the version to the header, then the chain of additions,
 * the network and last the SVMs, and leaves its results in the engine and, on request, in a
 * KMFContents. saveKMFMem lays out the same structure from memory blocks; saveKMF feeds it from
 * files and updatePresetAndModelInKMF from a container already loaded. Numbers are stored
 * little-endian through the int32At, doubleAt, putInt32 and putDouble helpers, and reads from a
 * container go through ContainerSource, which checks each range. The loader and the writer must
 * agree on offsets, tags and scrambling, so a change to one needs its match in the other.
 */
#include "aiengine/KmfContainer.h"

#include "aiengine/LMVAIEngine.h"
#include "runtime/SvmText.h"

#include <libsvm/svm.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kmf {

// Four tag characters plus the terminating zero. The zero lets the loader compare a tag as a
// string, while the writer copies just the four characters.
const char kKMFAdditionSVM2TablesType[5] = "add0";
const char kKMFAdditionDefaultPresetType[5] = "pres";
const char kKMFAdditionLabelsForDs[5] = "lbds";
const char kKMFAdditionCnnIndexToCanonicalLabels[5] = "cnnl";
const char kKMFAdditionNoneType[5] = "none";

// Gives the number of header bytes to read, which also tells the loader which fields exist: the
// additions offset needs more than the V1 size, the thresholds and second SVM need the V4 size.
int headerSizeForVersion(int32_t version)
{
  if (version == 1)
    return kHeaderSizeV1;
  if (version == 2 || version == 3)
    return kHeaderSizeV2;
  // Any other number lands here, newer versions as well as zero and negative ones, so the loader
  // reads their fields at the V4 offsets.
  return kHeaderSizeV4;
}

namespace {

// The key is derived when first needed rather than stored as a table. It only keeps the network
// from being lifted out of a container by a plain file search; it protects nothing.
const std::array<unsigned char, 256>& scrambleKey()
{
  // Built once, on the first call, and shared afterwards. The shifts form a xorshift generator,
  // which would stay at zero for ever if its state began at zero; each key byte is the top byte of
  // one state.
  static const std::array<unsigned char, 256> key = [] {
    std::array<unsigned char, 256> k{};
    uint32_t state = 0x4C4D5641u;
    for (auto& byte : k) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      byte = static_cast<unsigned char>(state >> 24);
    }
    return k;
  }();
  return key;
}

} // namespace

// XORs in place, so a second pass over the same bytes restores them; loading and saving both rely
// on this. The pattern depends on the position from the start of the block, so a block has to be
// processed whole, not in separately started pieces.
void scramble(unsigned char* bytes, size_t length)
{
  const auto& key = scrambleKey();
  // The block number is mixed in so that the pattern does not repeat every 256 bytes: byte 0 uses
  // key[0], byte 256 uses key[0] ^ 1. It repeats after 65536 bytes, when the narrowed i >> 8
  // wraps.
  for (size_t i = 0; i < length; ++i)
    bytes[i] ^= static_cast<unsigned char>(key[i & 255] ^ static_cast<unsigned char>(i >> 8));
}

// Takes the number from the first group tag of the preset text: <group uuid="42"> gives 42. A
// missing tag, an empty value, a value that does not start with a number or one outside int gives
// -1.
int presetGroupIdFromPreset(const char* text, size_t length)
{
  if (!text || length == 0)
    return -1;
  // The text need not end in a zero: the search stops at the first zero or after length bytes,
  // whichever comes first.
  const std::string s(text, strnlen(text, length));
  const std::string open = "<group uuid=\"";
  const size_t at = s.find(open);
  if (at == std::string::npos)
    return -1;
  const size_t valueStart = at + open.size();
  const size_t end = s.find("\">", valueStart);
  if (end == std::string::npos || end == valueStart)
    return -1;
  const std::string value = s.substr(valueStart, end - valueStart);
  char* stop = nullptr;
  errno = 0;
  const long id = std::strtol(value.c_str(), &stop, 10);
  // The range test matters where long is wider than int; where both have 32 bits, ERANGE is what
  // reports the overflow.
  if (stop == value.c_str() || errno == ERANGE || id < INT_MIN || id > INT_MAX)
    return -1;
  return static_cast<int>(id);
}

namespace {

// Yields at least one part, even for empty text, so callers may use the first part unchecked.
// Empty parts are kept: "a,,b" gives three, and a trailing separator adds an empty last one.
std::vector<std::string> split(const std::string& text, char separator)
{
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return parts;
}

// Accepts a number at the start of the text and ignores what follows, so the "\r" of a Windows
// line end does no harm. On failure the value is left untouched.
bool readDecimal(const std::string& text, int32_t* value)
{
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
    return false;
  *value = static_cast<int32_t>(v);
  return true;
}

} // namespace

// Parses lines of the form index,v0,v1,... into an N × N table: "0,0,5\n1,7,0" gives {0,5} and
// {7,0}. The leading index only marks a line as a data row; rows are stored in the order read,
// wherever their index points. Anything not square comes back empty.
std::vector<std::vector<int32_t>> squareTableOfIntsFromCsv(const std::string& text)
{
  std::vector<std::vector<int32_t>> rows;
  size_t width = 0;
  for (const std::string& line : split(text, '\n')) {
    const std::vector<std::string> fields = split(line, ',');
    int32_t rowIndex = 0;
    // Headings and blank lines do not begin with a number and are passed over, among them the
    // "Thresholds:" line that tableToText writes.
    if (!readDecimal(fields[0], &rowIndex))
      continue;
    if (fields.size() < 2)
      continue;
    std::vector<int32_t> row;
    for (size_t i = 1; i < fields.size(); ++i) {
      int32_t v = 0;
      // An unreadable field counts as 0 instead of being dropped, so the later columns keep their
      // places.
      row.push_back(readDecimal(fields[i], &v) ? v : 0);
    }
    // The first data row fixes the width. A row of another width ends the table, and the rows
    // before it survive only if they already form a square.
    if (rows.empty())
      width = row.size();
    else if (row.size() != width)
      break;
    rows.push_back(std::move(row));
  }
  if (rows.size() != width)
    rows.clear();
  return rows;
}

// Writes the form that squareTableOfIntsFromCsv reads back, row index first, so a table taken from
// a container can be passed to saveKMFMem again.
std::string tableToText(const std::vector<std::vector<int32_t>>& table)
{
  std::string text = "Thresholds:\n";
  for (size_t r = 0; r < table.size(); ++r) {
    text += std::to_string(r);
    for (int32_t v : table[r])
      text += "," + std::to_string(v);
    text += "\n";
  }
  return text;
}

// Turns comma-separated numbers into the packed little-endian int32 values that label additions
// hold: 258 becomes the bytes 2, 1, 0, 0. Pieces that are not numbers are left out, so the values
// after them move up.
MemBlock csvToMemBlockOfInts(const char* path)
{
  const MemBlock file = MemBlock::fromFile(path);
  MemBlock block;
  if (file.empty())
    return block;
  const std::string text(reinterpret_cast<const char*>(file.data()), file.size());
  for (const std::string& piece : split(text, ',')) {
    int32_t v = 0;
    if (!readDecimal(piece, &v))
      continue;
    const uint32_t u = static_cast<uint32_t>(v);
    for (int b = 0; b < 4; ++b)
      block.bytes.push_back(static_cast<unsigned char>(u >> (8 * b)));
  }
  return block;
}

} // namespace kmf

// Copies the bytes, so the block does not depend on the caller's memory. A null pointer or a zero
// length gives an empty block.
MemBlock::MemBlock(const void* data, size_t length)
{
  if (data && length)
    bytes.assign(static_cast<const unsigned char*>(data),
                 static_cast<const unsigned char*>(data) + length);
}

MemBlock MemBlock::fromString(const std::string& text) { return MemBlock(text.data(), text.size()); }

// A null path, a file that cannot be opened and an empty file all give an empty block; callers use
// this to treat optional files as absent.
MemBlock MemBlock::fromFile(const char* path)
{
  MemBlock block;
  if (!path)
    return block;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return block;
  block.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return block;
}

namespace {

using Clock = std::chrono::system_clock;

int64_t millisecondsSince(Clock::time_point start)
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Assembled byte by byte, so neither the alignment of p nor the byte order of the machine matters.
// The shifts are done unsigned because shifting into the sign bit of an int is not portable.
int32_t int32At(const unsigned char* p)
{
  const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(u);
}

double doubleAt(const unsigned char* p)
{
  uint64_t u = 0;
  // Starts at the highest byte, since the stored order is little-endian; the finished bit pattern
  // is then copied into the double rather than cast.
  for (int i = 7; i >= 0; --i)
    u = (u << 8) | p[i];
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

// Overwrites four bytes in place and does not grow the vector: the caller must have sized it to at
// least at + 4.
void putInt32(std::vector<unsigned char>& out, size_t at, int32_t value)
{
  const uint32_t u = static_cast<uint32_t>(value);
  for (int b = 0; b < 4; ++b)
    out[at + b] = static_cast<unsigned char>(u >> (8 * b));
}

void putDouble(std::vector<unsigned char>& out, size_t at, double value)
{
  uint64_t u;
  std::memcpy(&u, &value, sizeof u);
  for (int b = 0; b < 8; ++b)
    out[at + b] = static_cast<unsigned char>(u >> (8 * b));
}

// A container in a file or in memory. Every read names its range and fails when the range is
// not wholly inside the container, so a hostile offset or length cannot reach outside it.
class ContainerSource {
public:
  // Keeps only the pointer, so the caller's bytes must stay valid as long as this object is used.
  ContainerSource(const unsigned char* memory, int64_t size) : m_memory(memory), m_size(size) {}
  explicit ContainerSource(const char* path)
  {
    m_file = std::fopen(path, "rb");
    if (m_file && std::fseek(m_file, 0, SEEK_END) == 0) {
      const long end = std::ftell(m_file);
      // m_size remains -1 when opening, seeking or telling fails, and open() then reports false.
      m_size = end < 0 ? -1 : end;
    }
  }
  ~ContainerSource()
  {
    if (m_file)
      std::fclose(m_file);
  }
  // The object owns the FILE handle; a copy would close it a second time.
  ContainerSource(const ContainerSource&) = delete;
  ContainerSource& operator=(const ContainerSource&) = delete;

  bool open() const { return (m_memory || m_file) && m_size >= 0; }
  bool isMemory() const { return m_memory != nullptr; }
  int64_t size() const { return m_size; }

  bool contains(int64_t offset, int64_t length) const
  {
    // Compares with m_size - offset instead of adding offset and length, so large values cannot
    // overflow. With 100 bytes, offset 90 allows a length of 10 but not 11; an empty range at
    // offset 100 is allowed.
    return offset >= 0 && length >= 0 && offset <= m_size && length <= m_size - offset;
  }

  bool read(int64_t offset, int64_t length, void* destination) const
  {
    if (!contains(offset, length))
      return false;
    // An empty range succeeds without touching the destination, which may be the null data() of an
    // empty vector.
    if (length == 0)
      return true;
    if (m_memory) {
      std::memcpy(destination, m_memory + offset, static_cast<size_t>(length));
      return true;
    }
    return std::fseek(m_file, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(destination, 1, static_cast<size_t>(length), m_file) ==
               static_cast<size_t>(length);
  }

  bool read(int64_t offset, int64_t length, std::vector<unsigned char>* destination) const
  {
    if (!contains(offset, length))
      return false;
    // Sized only after the range check, so a length field larger than the container cannot cause a
    // huge allocation.
    destination->resize(static_cast<size_t>(length));
    return read(offset, length, destination->data());
  }

private:
  const unsigned char* m_memory = nullptr;
  std::FILE* m_file = nullptr;
  int64_t m_size = -1;
};

std::vector<int32_t> int32List(const std::vector<unsigned char>& data)
{
  std::vector<int32_t> values;
  // One to three leftover bytes at the end are ignored: 10 bytes give two values.
  for (size_t i = 0; i + 4 <= data.size(); i += 4)
    values.push_back(int32At(data.data() + i));
  return values;
}

svm_model* svmFromRange(const ContainerSource& source, int64_t offset, int64_t length)
{
  std::vector<unsigned char> text;
  if (length <= 0 || !source.read(offset, length, &text))
    return nullptr;
  return lmvai::svmModelFromText(reinterpret_cast<const char*>(text.data()), text.size(), nullptr);
}

} // namespace

// A size above 0 means the container's bytes are in memory; size 0 means the first argument is a
// path. Returns 0 on success, 4 for a container that cannot be read or has a malformed addition, 2
// for a network range outside it, 1 for a missing add0 or an SVM that fails to load, and otherwise
// the code from loadOnnx. The previous model is released first, so a failed load does not bring it
// back.
int LMVAIEngine::loadKMF(const char* pathOrBytes, int size, KMFContents* contents)
{
  releaseModel();
  m_loaded = false;
  if (size < 0 || !pathOrBytes)
    return 4;
  // ContainerSource cannot be copied; this compiles because C++17 constructs the chosen operand
  // directly in source.
  ContainerSource source = size > 0
      ? ContainerSource(reinterpret_cast<const unsigned char*>(pathOrBytes), size)
      : ContainerSource(pathOrBytes);
  if (!source.open())
    return 4;

  // Exit for each result once the source is open: a failure releases whatever was loaded so far,
  // and m_loaded is set to match the result.
  const auto finish = [this](int result) {
    if (result != 0)
      releaseModel();
    m_loaded = result == 0;
    return result;
  };

  unsigned char versionBytes[4];
  // The version is read alone because it decides how long the rest of the header is; the header is
  // then read again from offset 0, so the kOff offsets count from the start of the container.
  if (!source.read(0, 4, versionBytes))
    return finish(4);
  const int32_t version = int32At(versionBytes);
  const int headerSize = kmf::headerSizeForVersion(version);
  std::vector<unsigned char> header;
  if (!source.read(0, headerSize, &header))
    return finish(4);
  const unsigned char* h = header.data();

  m_kind = int32At(h + kmf::kOffKind);
  m_inputMode = int32At(h + kmf::kOffInputMode);
  m_preprocessMode = int32At(h + kmf::kOffPreprocessMode);
  // Headers before version 4 hold no thresholds: such a model runs with none, whatever the
  // engine held from an earlier load.
  const bool hasThresholds = headerSize == kmf::kHeaderSizeV4;
  m_threshold1 = hasThresholds ? doubleAt(h + kmf::kOffThreshold1) : 0.0;
  m_threshold2 = hasThresholds ? doubleAt(h + kmf::kOffThreshold2) : 0.0;
  if (contents) {
    contents->inputMode = m_inputMode;
    contents->preprocessMode = m_preprocessMode;
    contents->firstThreshold = m_threshold1;
    contents->secondThreshold = m_threshold2;
  }
  // For a version above the one written here only the header fields are taken over; additions,
  // network and SVMs stay unread, and the call still returns 0.
  if (version > kmf::kVersionWritten)
    return finish(0);

  // Widened to 64 bits so that sums of two header fields, such as an offset and a length, cannot
  // overflow.
  const int64_t payloadOffset = int32At(h + kmf::kOffPayload);
  const int64_t payloadLength = int32At(h + kmf::kOffPayloadLength);
  const int64_t svm1Offset = int32At(h + kmf::kOffSvm1);
  const int64_t svm1Length = int32At(h + kmf::kOffSvm1Length);
  const int64_t firstAddition = headerSize > kmf::kHeaderSizeV1 ? int32At(h + kmf::kOffFirstAddition) : 0;
  const int64_t svm2Offset = headerSize == kmf::kHeaderSizeV4 ? int32At(h + kmf::kOffSvm2) : 0;
  const int64_t svm2Length = headerSize == kmf::kHeaderSizeV4 ? int32At(h + kmf::kOffSvm2Length) : 0;

  bool hasAdd0 = false;
  if (firstAddition > 0 && m_kind != LMVAI_Dynamic) {
    if (m_kind == LMVAI_ClassifierSvmTables || m_kind == LMVAI_ClassifierTwoSvm ||
        m_kind == LMVAI_Scene) {
      thresholdTableA.clear();
      thresholdTableB.clear();
      m_labelsForDs.clear();
      m_cnnToCanonical.clear();
    }
    // Each addition must end before the next one begins: records that overlap would hand the
    // same bytes to the lists again and again, so a small file could claim gigabytes.
    int64_t at = firstAddition;
    int records = 0;
    bool hasPreset = false;
    int64_t labelValues = 0;
    // Additions lie between the header area and the network, so the walk ends once a record start
    // comes within 12 bytes of the payload. With no additions the writer puts both offsets at the
    // same place, and the loop does not run.
    while (payloadOffset >= at + 12) {
      if (++records > kmf::kMaxAdditions)
        return finish(4);
      unsigned char record[kmf::kAdditionHeaderSize];
      if (!source.read(at, kmf::kAdditionHeaderSize, record))
        return finish(4);
      // Record layout: distance from this record's start to the next at 0, tag at 4, length at 12,
      // data after the record header.
      const int64_t distance = int32At(record);
      const std::string tag(reinterpret_cast<const char*>(record + 4), 4);
      const int64_t length = int32At(record + 12);
      const int64_t dataAt = at + kmf::kAdditionHeaderSize;
      const bool isAdd0 = tag == kmf::kKMFAdditionSVM2TablesType;
      // For add0 the length is the table side N, not a byte count: two tables of N × N four-byte
      // values take 8·N·N bytes, so N = 3 means 72. The bound 46340 is the largest side whose
      // square still fits in an int32.
      const int64_t dataSize = isAdd0 ? (length > 0 && length <= 46340 ? 8 * length * length : 0)
                                      : std::max<int64_t>(length, 0);
      if (distance > 0 && distance < kmf::kAdditionHeaderSize + dataSize)
        return finish(4);
      if (isAdd0) {
        if (hasAdd0)
          return finish(4);
        hasAdd0 = true;
        const int64_t n = length;
        if (n > 0) {
          // Two N × N tables of int32 must lie inside the container before anything is sized.
          if (n > 46340 || !source.contains(dataAt, 8 * n * n))
            return finish(4);
          std::vector<unsigned char> data;
          source.read(dataAt, 8 * n * n, &data);
          thresholdTableA.assign(n, std::vector<int32_t>(n));
          thresholdTableB.assign(n, std::vector<int32_t>(n));
          for (int64_t r = 0; r < n; ++r) {
            for (int64_t c = 0; c < n; ++c) {
              // Table A is stored row by row, followed by table B. With n = 2, B[1][0] starts at
              // byte 4 · (4 + 2 + 0) = 24.
              thresholdTableA[r][c] = int32At(data.data() + 4 * (r * n + c));
              thresholdTableB[r][c] = int32At(data.data() + 4 * (n * n + r * n + c));
            }
          }
          if (contents) {
            contents->tableA = MemBlock::fromString(kmf::tableToText(thresholdTableA));
            contents->tableB = MemBlock::fromString(kmf::tableToText(thresholdTableB));
          }
        }
      } else if (tag == kmf::kKMFAdditionDefaultPresetType) {
        if (hasPreset)
          return finish(4);
        hasPreset = true;
        if (length > 0) {
          std::vector<unsigned char> text;
          if (!source.read(dataAt, length, &text))
            return finish(4);
          m_impl->presetText.assign(text.begin(), text.end());
          // Ends the stored text so that it can be read as a C string; text.size() below still
          // gives the length without this zero.
          m_impl->presetText.push_back('\0');
          m_presetGroupId = kmf::presetGroupIdFromPreset(m_impl->presetText.data(), text.size());
        }
      } else if (tag == kmf::kKMFAdditionLabelsForDs ||
                 tag == kmf::kKMFAdditionCnnIndexToCanonicalLabels) {
        if (length >= 1) {
          // Counted across both label tags and all records, so many small records cannot together
          // exceed the limit that applies to one.
          labelValues += length / 4;
          if (labelValues > kmf::kMaxLabelValues)
            return finish(4);
          std::vector<unsigned char> data;
          if (!source.read(dataAt, length, &data))
            return finish(4);
          const std::vector<int32_t> values = int32List(data);
          const bool isLbds = tag == kmf::kKMFAdditionLabelsForDs;
          std::vector<int32_t>& list = isLbds ? m_labelsForDs : m_cnnToCanonical;
          list.insert(list.end(), values.begin(), values.end());
          if (contents)
            (isLbds ? contents->lbds : contents->cnnl) = MemBlock(data);
        }
      }
      // Zero marks the last record. As a negative distance also stops here, at only ever moves
      // forward.
      if (distance <= 0)
        break;
      at += distance;
    }
  }
  // These two kinds need the threshold tables, so a container that names an additions offset but
  // holds no add0 is refused before the network is loaded.
  if ((m_kind == LMVAI_ClassifierSvmTables || m_kind == LMVAI_ClassifierTwoSvm) &&
      firstAddition > 0 && !hasAdd0)
    return finish(1);

  std::vector<unsigned char> payload;
  if (!source.read(payloadOffset, payloadLength, &payload))
    return finish(2);
  // Versions 1 and 2 store the network as it is; from version 3 on it is scrambled. This has to
  // happen before both the copy into contents and loadOnnx, which get the plain bytes; saveKMFMem
  // scrambles such a copy again itself.
  if (version >= 3)
    kmf::scramble(payload.data(), payload.size());
  if (contents)
    contents->payload = MemBlock(payload);

  const int sessionResult = loadOnnx(payload.data(), payload.size(), m_kind);
  if (sessionResult != 0)
    return finish(sessionResult);

  // Kinds outside the known range count as SVM kinds too, so they must carry a first SVM to load
  // from a file.
  const bool svmKind = m_kind == LMVAI_ClassifierSvm || m_kind == LMVAI_ClassifierSvmTables ||
                       m_kind == LMVAI_ClassifierTwoSvm || m_kind < 0 || m_kind > LMVAI_LensSegm;
  // A container in memory stops here even for an SVM kind: its SVMs are neither parsed nor copied
  // into contents.
  if (source.isMemory() || !svmKind)
    return finish(0);

  const auto start = Clock::now();
  if (contents) {
    std::vector<unsigned char> text;
    // These raw texts are kept for repacking. A failed read here is not an error in itself; the
    // parsing below decides the result.
    if (source.read(payloadOffset + payloadLength, svm1Length, &text))
      contents->svm1 = MemBlock(text);
    if (svm2Length > 0 && source.read(svm2Offset, svm2Length, &text))
      contents->svm2 = MemBlock(text);
  }
  m_impl->svm1 = svmFromRange(source, svm1Offset, svm1Length);
  if (!m_impl->svm1)
    return finish(1);
  // The second SVM is optional and recognised by its length, but once declared it must load.
  if (svm2Length > 0) {
    m_impl->svm2 = svmFromRange(source, svm2Offset, svm2Length);
    if (!m_impl->svm2)
      return finish(1);
  }
  m_svmLoadMs = millisecondsSince(start);
  return finish(0);
}

// Writes header area, additions, scrambled network, first SVM and second SVM, in that order and
// without gaps. Returns false for an empty network, a null path, a first table without its second
// when an SVM is given, a total beyond 32-bit offsets, or a failed write.
bool LMVAIEngine::saveKMFMem(const char* outputPath, const MemBlock& payload,
                             const MemBlock& svm1, const MemBlock& svm2,
                             const MemBlock& tableTextA, const MemBlock& tableTextB,
                             const MemBlock& presetText, int inputMode, int preprocessMode,
                             double firstThreshold, double secondThreshold, int kindHint,
                             const MemBlock& lbds, const MemBlock& cnnl)
{
  if (payload.empty() || !outputPath)
    return false;
  int32_t kind;
  if (!svm1.empty()) {
    if (!tableTextA.empty() && tableTextB.empty())
      return false;
    // With a first SVM the kind follows from which blocks are filled, and kindHint is not
    // consulted.
    kind = !svm2.empty() ? LMVAI_ClassifierTwoSvm
                         : (!tableTextA.empty() ? LMVAI_ClassifierSvmTables : LMVAI_ClassifierSvm);
  } else {
    // Without an SVM the hint decides; a negative hint falls back on the preprocess mode, where 1
    // means LMVAI_Face.
    kind = kindHint >= 0 ? kindHint : (preprocessMode == 1 ? LMVAI_Face : LMVAI_Dynamic);
  }
  const std::string textA(tableTextA.bytes.begin(), tableTextA.bytes.end());
  const std::string textB(tableTextB.bytes.begin(), tableTextB.bytes.end());
  const auto tableA = kmf::squareTableOfIntsFromCsv(textA);
  const auto tableB = tableTextB.empty() ? std::vector<std::vector<int32_t>>()
                                         : kmf::squareTableOfIntsFromCsv(textB);

  // Additions in the order add0, pres, lbds, cnnl; each distance is its own size, the last 0.
  struct Addition {
    const char* tag;
    // Goes into the record's length field: the table side N for add0, the byte count for the other
    // tags.
    int32_t lengthField;
    std::vector<unsigned char> data;
  };
  std::vector<Addition> additions;
  const size_t n = tableB.size();
  // The record is written only if both texts parse to tables of the same side, because it stores a
  // single N for the two.
  if (n > 0 && tableA.size() == n) {
    Addition add0{kmf::kKMFAdditionSVM2TablesType, static_cast<int32_t>(n), {}};
    add0.data.resize(8 * n * n);
    for (size_t t = 0; t < 2; ++t) {
      const auto& table = t == 0 ? tableA : tableB;
      for (size_t r = 0; r < n; ++r)
        for (size_t c = 0; c < n; ++c)
          putInt32(add0.data, 4 * (t * n * n + r * n + c), table[r][c]);
    }
    additions.push_back(std::move(add0));
  }
  if (!presetText.empty())
    additions.push_back({kmf::kKMFAdditionDefaultPresetType,
                         static_cast<int32_t>(presetText.size()), presetText.bytes});
  if (!lbds.empty())
    additions.push_back({kmf::kKMFAdditionLabelsForDs, static_cast<int32_t>(lbds.size()), lbds.bytes});
  if (!cnnl.empty())
    additions.push_back({kmf::kKMFAdditionCnnIndexToCanonicalLabels,
                         static_cast<int32_t>(cnnl.size()), cnnl.bytes});

  std::vector<unsigned char> additionBytes;
  for (size_t i = 0; i < additions.size(); ++i) {
    const Addition& a = additions[i];
    const size_t at = additionBytes.size();
    const size_t own = kmf::kAdditionHeaderSize + a.data.size();
    // Zero-filled, so header bytes not set below are written as 0.
    additionBytes.resize(at + own, 0);
    // For two records of 100 and 60 bytes the distances are 100 and 0.
    putInt32(additionBytes, at, i + 1 < additions.size() ? static_cast<int32_t>(own) : 0);
    std::memcpy(additionBytes.data() + at + 4, a.tag, 4);
    putInt32(additionBytes, at + 12, a.lengthField);
    putInt32(additionBytes, at + 16, 8);
    if (!a.data.empty())
      std::memcpy(additionBytes.data() + at + kmf::kAdditionHeaderSize, a.data.data(), a.data.size());
  }

  // Summed in 64 bits so that the limit check sees the true total before anything is narrowed to
  // int32. It comes before fopen, so an oversized input does not truncate an existing output file.
  const int64_t payloadOffset = kmf::kHeaderAreaSize + static_cast<int64_t>(additionBytes.size());
  const int64_t svm1Offset = payloadOffset + static_cast<int64_t>(payload.size());
  const int64_t svm2Offset = svm1Offset + static_cast<int64_t>(svm1.size());
  if (svm2Offset + static_cast<int64_t>(svm2.size()) > INT32_MAX)
    return false;  // offsets are 32-bit in the header

  std::FILE* out = std::fopen(outputPath, "wb");
  if (!out)
    return false;
  std::vector<unsigned char> header(kmf::kHeaderAreaSize, 0);
  putInt32(header, kmf::kOffVersion, kmf::kVersionWritten);
  putInt32(header, kmf::kOffKind, kind);
  putInt32(header, kmf::kOffInputMode, inputMode);
  putInt32(header, kmf::kOffPreprocessMode, preprocessMode);
  putInt32(header, kmf::kOffPayload, static_cast<int32_t>(payloadOffset));
  putInt32(header, kmf::kOffPayloadLength, static_cast<int32_t>(payload.size()));
  putInt32(header, kmf::kOffSvm1, static_cast<int32_t>(svm1Offset));
  putInt32(header, kmf::kOffSvm1Length, static_cast<int32_t>(svm1.size()));
  // Set even when there are no additions; it then equals the payload offset, which the loader
  // takes as an empty chain.
  putInt32(header, kmf::kOffFirstAddition, kmf::kHeaderAreaSize);
  putInt32(header, kmf::kOffSvm2, static_cast<int32_t>(svm2Offset));
  putInt32(header, kmf::kOffSvm2Length, static_cast<int32_t>(svm2.size()));
  putDouble(header, kmf::kOffThreshold1, firstThreshold);
  putDouble(header, kmf::kOffThreshold2, secondThreshold);
  const int presetId = presetText.empty() ? -1
      : kmf::presetGroupIdFromPreset(reinterpret_cast<const char*>(presetText.data()), presetText.size());
  // A readable summary which loadKMF does not use; snprintf cuts it to the space of the field.
  std::snprintf(reinterpret_cast<char*>(header.data() + kmf::kOffDescription), kmf::kDescriptionSize,
                "version:%d,type:%d,presetId:%d", kmf::kVersionWritten, kind, presetId);

  // Scrambled in a copy because the caller's payload must stay plain.
  std::vector<unsigned char> scrambled = payload.bytes;
  kmf::scramble(scrambled.data(), scrambled.size());
  bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
  // After the first failure the later writes are skipped, and ok keeps that result.
  auto write = [&](const std::vector<unsigned char>& bytes) {
    if (ok && !bytes.empty())
      ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  };
  write(additionBytes);
  write(scrambled);
  write(svm1.bytes);
  write(svm2.bytes);
  // fclose comes first in the expression so that it runs even after a failed write; it also
  // flushes, so its own failure means the data may not have reached the file.
  ok = (std::fclose(out) == 0) && ok;
  return ok;
}

bool LMVAIEngine::saveKMF(const char* outputPath, const char* modelFile,
                          const char* svmFileOrKind, const char* secondSvmFile,
                          const char* tableFileA, const char* tableFileB, const char* presetFile,
                          int inputMode, int preprocessMode, double firstThreshold,
                          double secondThreshold, const char* lbdsFile, const char* cnnlFile)
{
  const MemBlock payload = MemBlock::fromFile(modelFile);
  MemBlock svm1;
  int kindHint = -1;
  // The argument is either one of four fixed words that select a kind without an SVM, or else the
  // path of the first SVM file. A file with one of these names needs a path such as ./none.
  if (svmFileOrKind) {
    const std::string word = svmFileOrKind;
    if (word == "aicolor") {
      kindHint = LMVAI_AIColor;
    } else if (word == "skinsegm") {
      kindHint = LMVAI_SkinSegm;
    } else if (word == "lenssegm") {
      kindHint = LMVAI_LensSegm;
    } else if (word == "none") {
      kindHint = LMVAI_Scene;
    } else {
      svm1 = MemBlock::fromFile(svmFileOrKind);
      // An unreadable or empty file leaves the hint at -1, so the preprocess mode picks the kind.
      // For a file with content the hint has no effect, since saveKMFMem then derives the kind
      // from the blocks.
      kindHint = svm1.empty() ? -1 : LMVAI_Scene;
    }
  }
  return saveKMFMem(outputPath, payload, svm1, MemBlock::fromFile(secondSvmFile),
                    MemBlock::fromFile(tableFileA), MemBlock::fromFile(tableFileB),
                    MemBlock::fromFile(presetFile), inputMode, preprocessMode, firstThreshold,
                    secondThreshold, kindHint,
                    lbdsFile ? kmf::csvToMemBlockOfInts(lbdsFile) : MemBlock(),
                    cnnlFile ? kmf::csvToMemBlockOfInts(cnnlFile) : MemBlock());
}

// Repacks a container with a new preset, which is required, and a new network, which is optional.
// Tables, labels, SVM texts, modes and thresholds are carried over through contents.
bool LMVAIEngine::updatePresetAndModelInKMF(const char* sourceContainer, const char* presetFile,
                                            const char* modelFile,
                                            const char* destinationContainer)
{
  LMVAIEngine source;
  KMFContents contents;
  // Loaded by path, not from memory, because only the path form fills in the SVM texts. The load
  // must succeed in full, network included, before anything is written.
  if (!sourceContainer || source.loadKMF(sourceContainer, 0, &contents) != 0)
    return false;
  const MemBlock preset = MemBlock::fromFile(presetFile);
  if (preset.empty())
    return false;
  MemBlock model = MemBlock::fromFile(modelFile);
  if (model.empty())
    model = contents.payload;
  // The source file is closed by now and contents holds copies, so the destination may be the same
  // path. The LMVAI_Scene hint counts only when there is no first SVM.
  return saveKMFMem(destinationContainer, model, contents.svm1, contents.svm2, contents.tableA,
                    contents.tableB, preset, contents.inputMode, contents.preprocessMode,
                    contents.firstThreshold, contents.secondThreshold, LMVAI_Scene,
                    contents.lbds, contents.cnnl);
}

// Writes the scrambled bytes alone, with no header. Since scrambling undoes itself, running this
// on its own output gives back the plain file.
bool LMVAIEngine::encryptFile(const char* sourceFile, const char* destinationFile)
{
  MemBlock block = MemBlock::fromFile(sourceFile);
  if (!destinationFile)
    return false;
  std::FILE* out = std::fopen(destinationFile, "wb");
  if (!out)
    return false;
  kmf::scramble(block.bytes.data(), block.bytes.size());
  bool ok = block.empty() || std::fwrite(block.data(), 1, block.size(), out) == block.size();
  ok = (std::fclose(out) == 0) && ok;
  return ok;
}

// Replaces thresholdTableA with the table from the file, then optionally overrides the rows of one
// class. A file that gives no square table leaves thresholdTableA empty.
void LMVAIEngine::setThresholdsTable(const char* csvFile, int classLabel, int threshold)
{
  const MemBlock file = MemBlock::fromFile(csvFile);
  const auto rows = kmf::squareTableOfIntsFromCsv(std::string(file.bytes.begin(), file.bytes.end()));
  std::vector<int32_t> labels = firstSvmLabels();
  // Without a first SVM there are no labels to look up, so row i is taken to belong to class i.
  if (!m_impl->svm1) {
    labels.clear();
    for (int i = 0; i < m_classCountPrimary; ++i)
      labels.push_back(i);
  }
  thresholdTableA = rows;
  // A negative label or threshold asks for the file's table unchanged.
  if (classLabel < 0 || threshold < 0)
    return;
  // Rows beyond the known class labels have no label to match and stay as read.
  for (size_t i = 0; i < thresholdTableA.size() && i < labels.size(); ++i) {
    if (labels[i] != classLabel)
      continue;
    std::vector<int32_t>& row = thresholdTableA[i];
    for (size_t c = 0; c < row.size(); ++c)
      row[c] = c == i ? 0 : threshold;
  }
}

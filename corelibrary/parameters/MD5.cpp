/*
 * Computes MD5 digests, in one call through md5 or piece by piece. init loads the start state,
 * update gathers input in a 64-byte buffer and hands each full block to transform, and finalize
 * pads the message, appends its length and writes the digest. The buffer, the bit count and the
 * four state words carry the work from call to call. Once finalized, the object ignores further
 * input until init runs again.
 */
#include "parameters/MD5.h"

#include <cstring>

namespace {

constexpr uint32_t kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// floor(abs(sin(i + 1)) * 2^32)
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// The count must lie between 1 and 31, because a shift by 32 is undefined; kShift holds 4 to 23.
inline uint32_t rotl(uint32_t x, uint32_t c) { return (x << c) | (x >> (32 - c)); }

// Writes each word lowest byte first by shifting, so the host's byte order does not matter:
// 0x67452301 becomes 01 23 45 67.
void encode(uint8_t* out, const uint32_t* in, size_t words)
{
    for (size_t i = 0; i < words; ++i) {
        out[4 * i] = static_cast<uint8_t>(in[i] & 0xff);
        out[4 * i + 1] = static_cast<uint8_t>((in[i] >> 8) & 0xff);
        out[4 * i + 2] = static_cast<uint8_t>((in[i] >> 16) & 0xff);
        out[4 * i + 3] = static_cast<uint8_t>((in[i] >> 24) & 0xff);
    }
}

} // namespace

MD5::MD5() { init(); }

MD5::MD5(const std::string& text)
{
    init();
    update(reinterpret_cast<const unsigned char*>(text.data()), static_cast<uint32_t>(text.size()));
    finalize();
}

void MD5::init()
{
    finalized = false;
    std::memset(buffer, 0, sizeof(buffer));
    count[0] = count[1] = 0;
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
    std::memset(digest, 0, sizeof(digest));
}

void MD5::transform(const uint8_t block[64])
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = static_cast<uint32_t>(block[4 * i]) | (static_cast<uint32_t>(block[4 * i + 1]) << 8)
            | (static_cast<uint32_t>(block[4 * i + 2]) << 16) | (static_cast<uint32_t>(block[4 * i + 3]) << 24);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Each quarter of the 64 steps has its own mixing function and visits the sixteen message
    // words in its own order. The second quarter begins with words 1, 6, 11, 0; step 16 gives 81 %
    // 16 = 1.
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f;
        uint32_t g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t tmp = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = tmp;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5::update(const unsigned char* input, uint32_t length)
{
    if (finalized || (!input && length))
        return;
    // Bits divided by 8 give bytes, and the low six bits of that are the buffer's fill: after 70
    // bytes count[0] is 560 and index is 6.
    uint32_t index = (count[0] >> 3) & 0x3f;
    const uint32_t bitsLow = length << 3;
    count[0] += bitsLow;
    // An unsigned sum smaller than its addend has wrapped, so a carry goes to the high word. The
    // three bits that length << 3 drops are added there too.
    if (count[0] < bitsLow)
        ++count[1];
    count[1] += length >> 29;
    const uint32_t firstPart = 64 - index;
    uint32_t i = 0;
    if (length >= firstPart) {
        std::memcpy(&buffer[index], input, firstPart);
        transform(buffer);
        for (i = firstPart; i + 63 < length; i += 64)
            transform(&input[i]);
        index = 0;
    }
    // The tail is shorter than the room left in the buffer and waits there for the next call.
    std::memcpy(&buffer[index], &input[i], length - i);
}

void MD5::update(const char* input, uint32_t length)
{
    update(reinterpret_cast<const unsigned char*>(input), length);
}

MD5& MD5::finalize()
{
    if (finalized)
        return *this;
    static const uint8_t padding[64] = {0x80};
    uint8_t bits[8];
    // The length is saved first, because the padding goes through update and changes count.
    encode(bits, count, 2);
    const uint32_t index = (count[0] >> 3) & 0x3f;
    // Padding stops at 56 bytes modulo 64, which leaves eight for the length. With 3 bytes
    // buffered padLen is 53; with 60 buffered it is also 60 and runs into a second block.
    const uint32_t padLen = index < 56 ? 56 - index : 120 - index;
    update(padding, padLen);
    update(bits, 8);
    encode(digest, state, 4);
    std::memset(buffer, 0, sizeof(buffer));
    count[0] = count[1] = 0;
    finalized = true;
    return *this;
}

std::string MD5::hexdigest() const
{
    if (!finalized)
        return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
    return out;
}

std::string MD5::string() const
{
    if (!finalized)
        return std::string();
    size_t n = 0;
    while (n < sizeof(digest) && digest[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(digest), n);
}

std::ostream& operator<<(std::ostream& out, const MD5& md5) { return out << md5.hexdigest(); }

std::string md5(const std::string& text) { return MD5(text).hexdigest(); }

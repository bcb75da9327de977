/*
 * Pins the MD5 code to known digests and to its calling order: bytes go in through update,
 * finalize closes the message, and the results are read afterwards. The one-shot md5 function is
 * tied to fixed digests first and then serves as the reference for the incremental path.
 */
#include "parameters/MD5.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct Vector {
    std::string input;
    const char* digest;
};

TEST(MD5, Rfc1321Suite)
{
    const Vector vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
            "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Vector& v : vectors)
        EXPECT_EQ(md5(v.input), v.digest) << v.input;
}

TEST(MD5, PaddingAcrossBlockBoundaries)
{
    // Digests of runs of 'a' around the 56- and 64-byte padding boundaries.
    struct Case {
        size_t n;
        const char* digest;
    };
    // Padding adds one 0x80 byte and an 8-byte length, so 55 + 1 + 8 = 64 just fills one block,
    // while 56 to 64 bytes need a second one.
    const Case cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(md5(std::string(c.n, 'a')), c.digest) << c.n;
}

TEST(MD5, IncrementalUpdatesMatchOneShot)
{
    const std::string text(200, 'x');
    MD5 m;
    // Steps of 7 do not divide the 64-byte block, so the chunk at offset 63 straddles a boundary;
    // the last chunk, at 196, is cut to 4 bytes.
    for (size_t i = 0; i < text.size(); i += 7)
        m.update(text.data() + i, static_cast<uint32_t>(std::min<size_t>(7, text.size() - i)));
    m.finalize();
    EXPECT_EQ(m.hexdigest(), md5(text));
    m.finalize(); // a second call changes nothing
    EXPECT_EQ(m.hexdigest(), md5(text));
    std::ostringstream out;
    out << m;
    EXPECT_EQ(out.str(), md5(text));
}

TEST(MD5, NothingBeforeFinalize)
{
    MD5 m;
    EXPECT_EQ(m.hexdigest(), "");
    EXPECT_EQ(m.string(), "");
}

TEST(MD5, RawDigestStopsAtTheFirstZeroByte)
{
    // The empty message digests to d4 1d 8c d9 8f 00 ...: five bytes before the zero.
    const MD5 empty{std::string()};
    EXPECT_EQ(empty.string(), std::string("\xd4\x1d\x8c\xd9\x8f"));
    // "abc" (90 01 50 98 ...) has no zero byte among its 16.
    EXPECT_EQ(MD5(std::string("abc")).string().size(), 16u);
}

} // namespace

#pragma once
// MD5 digest (RFC 1321). The platform layer keys its built-in LUT files by the md5 of a path text.

#include <cstdint>
#include <ostream>
#include <string>

class MD5 {
public:
    MD5();
    explicit MD5(const std::string& text);

    void init();
    void update(const unsigned char* input, uint32_t length);
    void update(const char* input, uint32_t length);
    MD5& finalize();
    // 32 lowercase hex digits; empty before finalize.
    std::string hexdigest() const;
    // The raw digest bytes up to the first zero byte; empty before finalize.
    std::string string() const;

private:
    void transform(const uint8_t block[64]);

    bool finalized;
    uint8_t buffer[64];
    uint32_t count[2]; // message length in bits, low word first
    uint32_t state[4];
    uint8_t digest[16];
};

std::ostream& operator<<(std::ostream& out, const MD5& md5);

std::string md5(const std::string& text);

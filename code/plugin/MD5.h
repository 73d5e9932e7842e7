#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Vorel {

// The 16 digest bytes in the order RFC 1321 outputs them.
using MD5Digest = std::array<std::uint8_t, 16>;

// The digest of exactly byteCount bytes; zero bytes are digested like any other.
MD5Digest MD5Transform(const char* bytes, std::size_t byteCount);

// 32 lower-case hexadecimal digits, byte 0 first.
std::string MD5DigestToString(const MD5Digest& digest);

// The incremental digest core, with RFC 1321's interface. Lengths are size_t, so a buffer of
// 4 GiB or more is digested whole.
struct MD5_CTX {
    std::uint32_t state[4];
    std::uint32_t count[2]; // bits digested so far, low word first
    unsigned char buffer[64];
};

void MD5Init(MD5_CTX& context);
void MD5Update(MD5_CTX& context, const unsigned char* bytes, std::size_t byteCount);
// Writes the digest and clears the whole context.
void MD5Final(unsigned char digest[16], MD5_CTX& context);

} // namespace Vorel

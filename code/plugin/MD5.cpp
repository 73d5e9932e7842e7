// MD5 as RFC 1321 defines it, written from the RFC's description (section 3), not from its
// reference code: 64-byte blocks, four rounds of sixteen steps, little-endian words throughout.
#include "plugin/MD5.h"

#include <algorithm>
#include <cstring>

namespace Vorel {

namespace {

// T[i] = floor(2^32 * |sin(i + 1)|), i in radians (RFC 1321, step 4).
constexpr std::uint32_t T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Left-rotation amounts, four per round.
constexpr unsigned Shifts[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must be 1 to 31, because a shift by 32 is undefined when n is 0. The table's amounts run from
// 4 to 23.
std::uint32_t RotateLeft(std::uint32_t x, unsigned n) {
    return (x << n) | (x >> (32 - n));
}

// Assembling the word from single bytes gives the same result on any host byte order and needs no
// alignment: 01 02 03 04 becomes 0x04030201.
std::uint32_t LoadLittleEndian(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void StoreLittleEndian(std::uint32_t value, unsigned char* p) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The compression function: folds one 64-byte block into the state.
void MD5Transform(std::uint32_t state[4], const unsigned char block[64]) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LoadLittleEndian(block + 4 * i);
    // The steps work on copies, as the old state is needed again for the additions at the end.
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (unsigned i = 0; i < 64; ++i) {
        const unsigned round = i / 16;
        std::uint32_t f;
        unsigned k;
        // Each round has its own mixing function and its own order of reading the block. The
        // multipliers 5, 3 and 7 are odd, so every round uses each of the sixteen words exactly
        // once. Round 1 starts with words 1, 6, 11, 0; round 2 with 5, 8, 11; round 3 with 0, 7,
        // 14.
        switch (round) {
        case 0:
            // Bit by bit, b chooses: c where it is 1, d where it is 0. In the next round d chooses
            // between b and c in the same way.
            f = (b & c) | (~b & d);
            k = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            k = (1 + 5 * i) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            k = (5 + 3 * i) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            k = (7 * i) % 16;
            break;
        }
        // This must be computed before the four variables move along, since it reads the old a and
        // b. The sums rely on unsigned arithmetic wrapping modulo 2^32. Step 17, for example, is
        // in round 1 and uses word 6 and a rotation of 9.
        const std::uint32_t rotated = b + RotateLeft(a + f + x[k] + T[i], Shifts[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = rotated;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

// The buffer needs no clearing, because count says how many of its bytes are valid. A context has
// to pass through here before its first update, and again after MD5Final.
void MD5Init(MD5_CTX& context) {
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
    context.count[0] = context.count[1] = 0;
}

void MD5Update(MD5_CTX& context, const unsigned char* bytes, std::size_t byteCount) {
    // The buffer's fill level is derived from the bit count, not stored: after 70 bytes the count
    // is 560, and 70 & 63 leaves 6. It has to be taken before the count is advanced.
    std::size_t buffered = (context.count[0] >> 3) & 63;
    // The message length is kept modulo 2^64 bits, as the padding records it.
    const std::uint64_t bits = (std::uint64_t(context.count[1]) << 32 | context.count[0]) +
                               (std::uint64_t(byteCount) << 3);
    context.count[0] = static_cast<std::uint32_t>(bits);
    context.count[1] = static_cast<std::uint32_t>(bits >> 32);

    std::size_t done = 0;
    // A partly filled buffer is completed first, so that blocks are digested in message order.
    // With 60 bytes waiting and 10 arriving, 4 complete the block and the other 6 start the next
    // one.
    if (buffered != 0) {
        const std::size_t take = std::min<std::size_t>(64 - buffered, byteCount);
        std::memcpy(context.buffer + buffered, bytes, take);
        buffered += take;
        done = take;
        if (buffered < 64)
            return;
        MD5Transform(context.state, context.buffer);
    }
    // Whole blocks are digested straight from the caller's memory, without passing through the
    // buffer.
    for (; byteCount - done >= 64; done += 64)
        MD5Transform(context.state, bytes + done);
    if (done < byteCount)
        std::memcpy(context.buffer, bytes + done, byteCount - done);
}

void MD5Final(unsigned char digest[16], MD5_CTX& context) {
    // The length is saved before any padding goes in, because MD5Update counts the padding bytes
    // too.
    unsigned char length[8];
    StoreLittleEndian(context.count[0], length);
    StoreLittleEndian(context.count[1], length + 4);
    // One 1 bit, then zeros up to 56 bytes modulo 64, then the 64-bit length.
    static const unsigned char padding[64] = {0x80};
    // The padding is 1 to 64 bytes long, so the array suffices. A 3-byte message gets 53, and the
    // length then ends the block at 64. With 60 bytes waiting there is no room for the length, so
    // 60 are added and a second block is filled.
    const std::size_t buffered = (context.count[0] >> 3) & 63;
    MD5Update(context, padding, buffered < 56 ? 56 - buffered : 120 - buffered);
    MD5Update(context, length, sizeof length);
    for (int i = 0; i < 4; ++i)
        StoreLittleEndian(context.state[i], digest + 4 * i);
    std::memset(&context, 0, sizeof context);
}

// This overload shares its name with the compression function above; the argument types decide
// which one a call reaches.
MD5Digest MD5Transform(const char* bytes, std::size_t byteCount) {
    MD5_CTX context;
    MD5Init(context);
    MD5Update(context, reinterpret_cast<const unsigned char*>(bytes), byteCount);
    MD5Digest digest;
    MD5Final(digest.data(), context);
    return digest;
}

std::string MD5DigestToString(const MD5Digest& digest) {
    static const char hexDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    // Each byte gives two digits, high half first, so 0x0a is written as "0a" and the text is
    // always 32 characters long.
    for (std::uint8_t byte : digest) {
        text += hexDigits[byte >> 4];
        text += hexDigits[byte & 15];
    }
    return text;
}

} // namespace Vorel

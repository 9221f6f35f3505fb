/*
 * base64.cpp --
 *
 *	Base64 encoding and decoding for the string handles.
 */

#include "base64.h"

#include <cstring>

namespace quorix::base64 {

namespace {
constexpr char kAlphabet[65] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
} // namespace

const char (&encodeAlphabet)[65] = kAlphabet;

namespace {
constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> t{};
    // Starting from kInvalid matters because a zero entry would read as "A". Bytes not set below,
    // "=" among them, therefore end the data.
    for (auto &x : t) x = kInvalid;
    for (int i = 0; i < 64; ++i) {
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    // These are the same six characters that notText accepts as space, so the two have to change
    // together.
    for (unsigned char c : {' ', '\t', '\n', '\r', '\v', '\f'}) t[c] = kSpace;
    return t;
}
} // namespace

const std::array<std::uint8_t, 256> decodeTable = makeDecodeTable();

std::size_t decode(const unsigned char **in, const unsigned char *end,
        DecodeState &st, unsigned char *out, std::size_t want) {
    const unsigned char *p = *in;
    std::size_t n = 0;
    std::uint32_t acc = st.acc;
    int bits = st.bits;
    // Once ended, a stream stays ended: the loop is skipped, and the call returns 0 without moving
    // *in.
    if (st.ended) want = 0;

    while (n < want) {
        /* Fast path: four plain characters give three bytes at once. */
        if (bits == 0 && want - n >= 3 && end - p >= 4) {
            std::uint32_t a = decodeTable[p[0]], b = decodeTable[p[1]],
                          c = decodeTable[p[2]], d = decodeTable[p[3]];
            // kSpace and kInvalid both have bit 6 set, so the combined value stays below 64 only
            // when all four are alphabet characters. Otherwise nothing has been consumed yet, and
            // the code below takes one character at a time.
            if ((a | b | c | d) < 64) {
                // "TWFu" has the values 19, 22, 5 and 46, which make 0x4D616E, the bytes of "Man".
                std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
                out[n] = static_cast<unsigned char>(v >> 16);
                out[n + 1] = static_cast<unsigned char>(v >> 8);
                out[n + 2] = static_cast<unsigned char>(v);
                n += 3;
                p += 4;
                continue;
            }
        }
        if (p == end) break;
        std::uint8_t v = decodeTable[*p];
        if (v == kSpace) {
            ++p;
            continue;
        }
        if (v == kInvalid) {
            // p stays on the character that ended the data, so *in points at it afterwards.
            st.ended = true;
            break;
        }
        ++p;
        acc = (acc << 6) | v;
        bits += 6;
        // After "TW", acc is 19 * 64 + 22 = 1238 with 12 bits: the byte is 1238 >> 4 = 77, and the
        // low 4 bits, 6, remain pending.
        if (bits >= 8) {
            bits -= 8;
            out[n++] = static_cast<unsigned char>(acc >> bits);
            acc &= (1u << bits) - 1;
        }
    }
    // Leftover bits go back to the state, so a later call can resume in the middle of a group.
    st.acc = acc;
    st.bits = bits;
    *in = p;
    return n;
}

bool startsWithDecodedByte(const unsigned char *p, const unsigned char *end,
        int firstByte) {
    std::uint8_t v[4];
    int got = 0;
    for (; p != end && got < 4; ++p) {
        std::uint8_t c = decodeTable[*p];
        if (c == kSpace) continue;
        if (c == kInvalid) {
            if (*p == '=' && got >= 2) {
                v[got++] = 0;
                continue;
            }
            return false;
        }
        v[got++] = c;
    }
    if (got < 4) return false;
    // Only the first two values matter here: "/9==" gives 63 and 61, hence 252 | 3 = 255.
    return ((v[0] << 2) | (v[1] >> 4)) == firstByte;
}

namespace {
/* 1 for a byte that base64 text cannot hold; plain arithmetic, so that the
 * loops below are vectorised. */
inline std::uint8_t notText(unsigned char c) {
    // Setting bit 0x20 folds upper case onto lower case. Characters below "a" wrap to large
    // unsigned values, so one comparison checks both ends of the range.
    bool letter = static_cast<unsigned char>((c | 0x20) - 'a') < 26;
    bool digit = static_cast<unsigned char>(c - '0') < 10;
    bool space = c == ' ' || static_cast<unsigned char>(c - '\t') < 5;
    return !(letter || digit || space || c == '+' || c == '/' || c == '=');
}
} // namespace

bool onlyTextCharacters(const unsigned char *p, const unsigned char *end) {
    constexpr std::size_t kBlock = 64;
    while (static_cast<std::size_t>(end - p) >= kBlock) {
        std::uint8_t bad = 0;
        // Results are gathered without leaving the inner loop; the exit test comes once per block.
        for (std::size_t i = 0; i < kBlock; i++) bad |= notText(p[i]);
        if (bad) return false;
        p += kBlock;
    }
    std::uint8_t bad = 0;
    for (; p != end; ++p) bad |= notText(*p);
    return bad == 0;
}

namespace {
/* The two characters of every 12-bit value: half a group per lookup. */
struct PairTable {
    char pair[4096][2];
};

constexpr PairTable makePairTable() {
    PairTable t{};
    for (int v = 0; v < 4096; ++v) {
        t.pair[v][0] = kAlphabet[v >> 6];
        t.pair[v][1] = kAlphabet[v & 63];
    }
    return t;
}

constexpr PairTable pairTable = makePairTable();
} // namespace

void encodeGroups(const unsigned char *in, std::size_t n, char *out) {
    for (std::size_t i = 0; i < n; i += 3, out += 4) {
        std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        // v has 24 bits, so both halves are valid indexes below 4096.
        std::memcpy(out, pairTable.pair[v >> 12], 2);
        std::memcpy(out + 2, pairTable.pair[v & 0xFFF], 2);
    }
}

void encodeTail(const unsigned char *in, std::size_t n, char *out) {
    // A single byte "M" (0x4D) gives the values 19 and 16, hence "TQ==".
    std::uint32_t v = std::uint32_t(in[0]) << 16;
    if (n == 2) v |= std::uint32_t(in[1]) << 8;
    out[0] = encodeAlphabet[v >> 18];
    out[1] = encodeAlphabet[(v >> 12) & 63];
    out[2] = n == 2 ? encodeAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
}

} // namespace quorix::base64

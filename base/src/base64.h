/*
 * base64.h --
 *
 *	Base64 coding as the string handles use it: the standard alphabet with
 *	"=" padding, white space allowed between characters when decoding.
 */

#ifndef QUORIXBASE_BASE64_H
#define QUORIXBASE_BASE64_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorix::base64 {

/* Class of a character in decodeTable: 0..63 its value, or one of these. */
constexpr std::uint8_t kSpace = 64;   /* white space: skipped */
constexpr std::uint8_t kInvalid = 65; /* anything else, "=" included: ends data */

extern const std::array<std::uint8_t, 256> decodeTable;
extern const char (&encodeAlphabet)[65];

/* Decoder state between calls: up to 18 pending bits. */
struct DecodeState {
    std::uint32_t acc = 0;
    int bits = 0;
    bool ended = false;
};

/*
 * Decodes from [*in, end) into out until want bytes are produced, the input
 * is used up or a character ends the data.  Advances *in; returns the number
 * of bytes produced.
 */
std::size_t decode(const unsigned char **in, const unsigned char *end,
        DecodeState &st, unsigned char *out, std::size_t want);

/*
 * True when the text begins (after white space) with four base64 characters,
 * the last two possibly "=", whose first decoded byte is firstByte.
 */
bool startsWithDecodedByte(const unsigned char *p, const unsigned char *end,
        int firstByte);

/*
 * True when every byte of [p, end) can stand in base64 text: the 64
 * characters of the alphabet, "=" and white space.
 */
bool onlyTextCharacters(const unsigned char *p, const unsigned char *end);

/* Encodes whole groups of three bytes: n must be a multiple of 3. */
void encodeGroups(const unsigned char *in, std::size_t n, char *out);

/* Encodes the final 1 or 2 bytes as one padded group of four characters. */
void encodeTail(const unsigned char *in, std::size_t n, char *out);

} // namespace quorix::base64

#endif

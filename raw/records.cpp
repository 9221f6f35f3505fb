/*
 * records.cpp --
 *
 *	The RAW records and their small helpers.
 */

#include "records.h"

#include <cstdio>
#include <cstring>
#include <limits>

RawHeader defaultRawHeader() {
    RawHeader h;
    // The count of 4 takes in the literal's terminating null, so magic is a complete C string.
    std::memcpy(h.magic, "RAW", 4);
    h.numChannels = 1;
    h.width = 128;
    h.height = 128;
    h.scanOrder = SCAN_TOP_DOWN;
    h.byteOrder = ORDER_INTEL;
    h.pixelType = PIXEL_BYTE;
    return h;
}

// Writes out only on success. A zero factor makes the product 0, but later factors are still
// checked, so {0, -1} fails.
bool checkedProduct(std::initializer_list<long long> factors, std::size_t &out) {
    std::size_t p = 1;
    for (long long f : factors) {
        if (f < 0) return false;
        auto u = static_cast<unsigned long long>(f);
        if (u > std::numeric_limits<std::size_t>::max()) return false;
        auto v = static_cast<std::size_t>(u);
        // Dividing the maximum by v finds an overflow before the multiplication can wrap; testing
        // v first avoids a division by zero.
        if (v != 0 && p > std::numeric_limits<std::size_t>::max() / v) return false;
        p *= v;
    }
    out = p;
    return true;
}

// Leaves the header intact, which the writer still needs for its verbose report after the buffers
// are gone.
void rawClose(RawImage *image) {
    image->outRow.reset();
    image->floatData.reset();
    image->shortData.reset();
    image->byteData.reset();
}

std::int32_t hostByteOrder() {
    std::uint32_t word;
    const unsigned char bytes[4] = {1, 2, 3, 4};
    std::memcpy(&word, bytes, sizeof word);
    std::uint16_t firstHalf;
    std::memcpy(&firstHalf, &word, sizeof firstHalf);
    // The first two bytes in memory are 1 and 2: read as a 16-bit number they give 0x0201 on a
    // little-endian host and 0x0102 on a big-endian one.
    return firstHalf == 0x0201 ? ORDER_INTEL : ORDER_MOTOROLA;
}

const char *byteOrderName(std::int32_t order) {
    return order == ORDER_INTEL ? "Intel" : "Motorola";
}

const char *scanOrderName(std::int32_t order) {
    return order == SCAN_TOP_DOWN ? "TopDown" : "BottomUp";
}

const char *pixelTypeName(std::int32_t type) {
    switch (type) {
    case PIXEL_FLOAT: return "float";
    case PIXEL_SHORT: return "short";
    case PIXEL_BYTE: return "byte";
    default: return "Unknown";
    }
}

std::size_t sampleSize(std::int32_t pixelType) {
    switch (pixelType) {
    case PIXEL_FLOAT: return 4;
    case PIXEL_SHORT: return 2;
    case PIXEL_BYTE: return 1;
    default: return 0;
    }
}

std::size_t bandRows(std::size_t rowBytes, std::size_t limit, std::size_t bandBytes) {
    // With 900-byte rows and a 1048576-byte band this gives 1165 rows; empty rows take the whole
    // limit instead of dividing by zero.
    std::size_t n = rowBytes > 0 ? bandBytes / rowBytes : limit;
    // A row longer than the band divides to 0; raising it to 1 keeps the writer's loop advancing.
    if (n < 1) n = 1;
    // The limit is applied last, so a limit of 0 returns 0.
    return n < limit ? n : limit;
}

std::string rawHeaderText(const RawHeader &h) {
    char text[256];
    int n = std::snprintf(text, sizeof text,
            "Magic=%.3s\nWidth=%d\nHeight=%d\nNumChan=%d\nByteOrder=%s\n"
            "ScanOrder=%s\nPixelType=%s\n", h.magic, static_cast<int>(h.width),
            static_cast<int>(h.height), static_cast<int>(h.numChannels),
            byteOrderName(h.byteOrder), scanOrderName(h.scanOrder),
            pixelTypeName(h.pixelType));
    /* seven short lines of at most 11 digits or names each always fit */
    return std::string(text, static_cast<std::size_t>(n));
}

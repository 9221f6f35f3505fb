/*
 * pnm.cpp --
 *
 *	PGM (grey) and PPM (RGB) files, binary, 8 or 16 bits: a text header,
 *	then the rows top-down, 16-bit values most significant byte first.
 */

#include <cstdio>
#include <cstring>
#include <vector>

#include "encode.h"

namespace {

/* Bytes of rows gathered per write. */
constexpr std::size_t kWriteBytes = 1u << 20;

} // namespace

bool encodePnm(OutputFile &file, const Picture &pic, EncodeError *error) {
    const std::size_t rowBytes = pic.rowBytes();
    if (pic.pages != 1 || pic.width == 0 || pic.height == 0 || rowBytes == 0
            || (pic.format != PixelFormat::UInt8 && pic.format != PixelFormat::UInt16)) {
        error->message = "a PGM or PPM file holds one image of 8-bit or 16-bit values";
        error->code = "SIZE";
        return false;
    }
    char header[96];
    int n = std::snprintf(header, sizeof header, "P%d\n%zu %zu\n%d\n",
            pic.channels == 3 ? 6 : 5, pic.width, pic.height,
            pic.format == PixelFormat::UInt16 ? 65535 : 255);
    if (!file.write(header, static_cast<std::size_t>(n))) return false;
    std::unique_ptr<RowSource> src = pic.makeSource();
    const std::size_t band = std::max<std::size_t>(1, kWriteBytes / rowBytes);
    std::vector<std::uint8_t> buffer(band * rowBytes);
    for (std::size_t y = 0; y < pic.height; y += band) {
        std::size_t rows = std::min(band, pic.height - y);
        for (std::size_t i = 0; i < rows; i++) src->row(0, y + i, buffer.data() + i * rowBytes);
        if (pic.format == PixelFormat::UInt16) toBigEndian16(buffer.data(), rows * rowBytes);
        if (!file.write(buffer.data(), rows * rowBytes)) return false;
    }
    return true;
}

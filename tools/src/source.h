/*
 * source.h --
 *
 *	Where the tools' samples come from: a file, or data held in a Tcl
 *	object (bytes, or base64 text, taken as the format takes them).  The
 *	header is read by the format's own header reader; the layout of the
 *	samples comes from it or, for headerless data, from the options.
 */

#ifndef QUORIXTOOLS_SOURCE_H
#define QUORIXTOOLS_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tcl.h>

#include "quorixbase.h"
#include "tooloptions.h"

/* The samples' layout and how much of it the data holds. */
struct DataLayout {
    bool header = false;
    int width = 0, height = 0, nchan = 0;
    SampleType type = SampleType::UInt8;
    std::int32_t byteOrder = 0, scanOrder = 0;
    bool needSwap = false;
    std::size_t sampleSize = 0;
    std::size_t rowSamples = 0;   /* samples of one stored row */
    std::size_t rowBytes = 0;
    std::uint64_t imageBytes = 0;
    std::uint64_t offset = 0, gap = 0, images = 1;
    std::uint64_t expectedBytes = 0; /* after the header */
    std::uint64_t foundBytes = 0;    /* after the header */

    /* Byte position (after the header) of image i's first sample. */
    std::uint64_t imageStart(std::uint64_t i) const {
        return offset + i * (imageBytes + gap);
    }
    /* Complete stored rows of image i that the data holds. */
    std::uint64_t rowsPresent(std::uint64_t i) const;
};

/*
 * The header lines of a RAW file that holds samples of this layout's size
 * and channels, of the given pixel type, top down in the host's order.
 */
std::string rawHeaderFor(const DataLayout &l, std::int32_t pixelType);

class Source {
public:
    Source() = default;
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
    ~Source();

    /*
     * Opens the file named by src (or takes src as data), reads the header
     * and settles the layout.  TCL_ERROR with a one-line message naming
     * the file.
     */
    int open(Tcl_Interp *interp, Tcl_Obj *src, bool isData,
            const ToolOptions &opts, DataLayout *layout);

    /* Moves to byte pos after the header; false when that fails. */
    bool seek(std::uint64_t pos);

    /* Reads up to n bytes; returns how many arrived. */
    std::size_t read(void *buffer, std::size_t n);

    /* The name for messages: the file as given, or "data". */
    const std::string &name() const { return name_; }

    /* The bytes of the header, before the first byte of the layout. */
    std::uint64_t headerBytes() const { return headerBytes_; }

private:
    int readHeader(Tcl_Interp *interp, const ToolOptions &opts,
            DataLayout *layout, DataHandle *handle);

    std::string name_;
    Tcl_Channel chan_ = nullptr;
    std::vector<std::uint8_t> data_; /* decoded data, for -data */
    std::uint64_t pos_ = 0;          /* in data_, after the header */
    std::uint64_t headerBytes_ = 0;
};

/*
 * The arguments FILE ?OPTIONS? of a command (OPTIONS one list or separate
 * words, from objv[2]), parsed and opened: TCL_ERROR with the usage or
 * the options' or the file's message.
 */
int openFileArguments(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
        Source *source, DataLayout *layout);

/*
 * Checks a headerless description and computes sizes; TCL_ERROR with a
 * message for a description that cannot be read.
 */
int settleLayout(Tcl_Interp *interp, const std::string &name,
        DataLayout *layout);

class Statistics;

/*
 * One pass of the statistics over every complete row of every image of
 * the source (streamed in chunks of whole rows through buffer).  False
 * when a seek failed (*seekFailed) or the data ended before the rows that
 * the layout found when it was opened: the file changed.
 */
bool feedSamples(Source &source, const DataLayout &l, Statistics &stats,
        std::vector<std::uint64_t> &buffer, bool *seekFailed);

#endif

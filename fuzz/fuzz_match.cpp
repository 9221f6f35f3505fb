/*
 * fuzz_match.cpp --
 *
 *	Format matching on arbitrary bytes: the file match callback on a
 *	channel and the string match callback on the same bytes as a byte
 *	array and as a string, with an option list chosen from the input.
 *
 *	Input: option list (see formatFromInput), then the data.
 *
 *	Checked beyond the sanitizers:
 *	- a match of 1 with a parsed option list reports a size, and with a
 *	  header a positive one; a size is never negative;
 *	- a callback's match of 0 leaves the interpreter's result as it found
 *	  it, while the header reader itself has left a message;
 *	- a channel that matched stands right after the seventh line feed, or
 *	  where it started when nothing was to be read (headerless data);
 *	- data handed over as raw bytes gives the same answer, size and
 *	  message on a channel and as a byte array.
 */

#include <cstring>

#include "base_api.h"
#include "callbacks.h"
#include "harness.h"
#include "header.h"
#include "options.h"

namespace {

struct Outcome {
    int match = -1;
    int width = -7777;
    int height = -7777;
    std::string message;
};

std::string describe(const Outcome &o) {
    return "match " + std::to_string(o.match) + " size "
            + std::to_string(o.width) + "x" + std::to_string(o.height)
            + " message {" + o.message + "}";
}

/* Offset just after the seventh line feed, or npos. */
std::size_t headerEnd(const std::string &data) {
    std::size_t pos = 0;
    for (int line = 0; line < 7; ++line) {
        pos = data.find('\n', pos);
        if (pos == std::string::npos) return pos;
        ++pos;
    }
    return pos;
}

/* What every callback finds in the result before it is called. */
const char kPrior[] = "prior|";

void setPrior() {
    fuzz::reset();
    Tcl_AppendResult(fuzz::interp(), kPrior, (char *)nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    fuzz::Input in(bytes, size);
    std::string formatText;
    Tcl_Obj *format = fuzz::formatFromInput(in, &formatText);
    Tcl_IncrRefCount(format);
    std::string data = in.rest();
    Tcl_Interp *interp = fuzz::interp();
    Tk_PhotoImageFormat *record = rawFormatRecord();

    /* Does the option list parse?  (Its own fuzzing is in the read target.) */
    FormatOptions opts;
    bool optionsOk = ParseFormatOpts(interp, format, &opts) == TCL_OK;
    fuzz::reset();

    Outcome chan;
    Tcl_Channel channel = fuzz::openScratch(data);
    setPrior();
    chan.match = record->fileMatchProc(channel, fuzz::scratchPath(), format,
            &chan.width, &chan.height, interp);
    Tcl_WideInt position = Tcl_Tell(channel);
    Tcl_Close(nullptr, channel);
    chan.message = fuzz::result();
    fuzz::reset();

    Outcome array;
    Tcl_Obj *arrayObj = Tcl_NewByteArrayObj(
            reinterpret_cast<const unsigned char *>(data.data()),
            static_cast<int>(data.size()));
    Tcl_IncrRefCount(arrayObj);
    DataHandle probe;
    (void)Quorix_InitObjReader(arrayObj, 'M', &probe);
    bool arrayAsBytes = probe.mode == HANDLE_MODE_BYTES;
    fuzz::reset();
    Outcome reader;
    reader.match = CommonMatch(interp, &probe, format, &reader.width,
            &reader.height, nullptr);
    reader.message = fuzz::result();
    setPrior();
    array.match = record->stringMatchProc(arrayObj, format, &array.width,
            &array.height, interp);
    array.message = fuzz::result();
    fuzz::reset();
    Tcl_DecrRefCount(arrayObj);

    /* The same bytes as a string: taken as text, maybe base64. */
    Outcome text;
    Tcl_Obj *textObj = Tcl_NewStringObj(data.data(), static_cast<int>(data.size()));
    Tcl_IncrRefCount(textObj);
    setPrior();
    text.match = record->stringMatchProc(textObj, format, &text.width,
            &text.height, interp);
    text.message = fuzz::result();
    fuzz::reset();
    Tcl_DecrRefCount(textObj);

    std::string where = "format {" + formatText + "} data {" + fuzz::show(data) + "}";
    for (const Outcome *o : {&chan, &array, &text}) {
        if (o->match != 0 && o->match != 1) {
            fuzz::fail("match result is neither 0 nor 1", describe(*o) + "\n" + where);
        }
        if (o->match == 0 && o->message != kPrior) {
            fuzz::fail("match of 0 changed the result", describe(*o) + "\n" + where);
        }
        if (o->match == 1 && (o->width < 0 || o->height < 0)) {
            fuzz::fail("match reported a negative size", describe(*o) + "\n" + where);
        }
    }
    if (chan.match == 1 && optionsOk) {
        if (chan.width == -7777 || chan.height == -7777) {
            fuzz::fail("match of 1 without a size", describe(chan) + "\n" + where);
        }
        if (opts.useHeader) {
            std::size_t end = headerEnd(data);
            if (chan.width <= 0 || chan.height <= 0) {
                fuzz::fail("header accepted with a size that is not positive",
                        describe(chan) + "\n" + where);
            }
            if (end == std::string::npos || position != static_cast<Tcl_WideInt>(end)) {
                fuzz::fail("channel not left at the first sample after the header",
                        "at " + std::to_string(position) + "\n" + where);
            }
        } else if (position != 0) {
            fuzz::fail("headerless match read from the channel", where);
        }
    }
    if (reader.match == 0 && reader.message.empty()) {
        fuzz::fail("header reader's match of 0 without a message", where);
    }
    if (reader.match != array.match) {
        fuzz::fail("header reader and string callback disagree",
                "reader: " + describe(reader) + "\narray:  " + describe(array)
                + "\n" + where);
    }
    if (arrayAsBytes && (array.match != chan.match || array.width != chan.width
            || array.height != chan.height || array.message != chan.message)) {
        fuzz::fail("byte array and channel disagree",
                "channel: " + describe(chan) + "\narray:   " + describe(array)
                + "\n" + where);
    }
    Tcl_DecrRefCount(format);
    return 0;
}

/*
 * harness.h --
 *
 *	The fuzz targets' shared set-up: one Tcl interpreter with Tk (on the
 *	X display named by DISPLAY) and quorix::raw loaded, made once before
 *	the first input, and small helpers that the targets share: an input
 *	cursor, option lists chosen from input bytes, transports (file channel,
 *	byte array, base64 text) and photo snapshots.
 */

#ifndef QUORIX_FUZZ_HARNESS_H
#define QUORIX_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tcl.h>
#include <tk.h>

namespace fuzz {

/* The interpreter, set up by LLVMFuzzerInitialize. */
Tcl_Interp *interp();

/* Stops the run with a message: a broken invariant is a finding. */
[[noreturn]] void fail(const char *what, const std::string &detail = "");

/* Reads the fuzz input from the front; past its end every byte is 0. */
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : p_(data), n_(size) {}
    std::uint8_t byte() { return n_ ? (--n_, *p_++) : 0; }
    std::string bytes(std::size_t count);
    std::string rest() { return bytes(n_); }
    std::size_t left() const { return n_; }

private:
    const std::uint8_t *p_;
    std::size_t n_;
};

/*
 * A format object "raw ?-option value ...?" chosen from the input: a count
 * byte, then two bytes per option (name, value).  Values come from tables of
 * ordinary and extreme values per option, or now and then straight from the
 * input.  Sets the list's text in text, for messages.
 */
Tcl_Obj *formatFromInput(Input &in, std::string *text = nullptr);

/* Base64 text of the bytes (Tcl's own encoder), optionally with line breaks. */
std::string base64Text(const std::string &bytes, bool lineBreaks);

/* Writes the bytes to this process's scratch file and opens it for reading. */
Tcl_Channel openScratch(const std::string &bytes);
const char *scratchPath();

/* A new, empty photo named "fz" (the previous one is deleted). */
Tk_PhotoHandle freshPhoto();

/* A photo's size and RGBA bytes, for comparisons. */
struct Snapshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    bool operator==(const Snapshot &o) const {
        return width == o.width && height == o.height && rgba == o.rgba;
    }
};
Snapshot snapshot(Tk_PhotoHandle photo);

/* The interpreter's result text, and a reset of it. */
std::string result();
void reset();

/* Evaluates a script; a failure is a harness fault. */
std::string eval(const std::string &script);

/* Printable form of bytes for failure messages (escaped, shortened). */
std::string show(const std::string &bytes, std::size_t max = 200);

} // namespace fuzz

#endif

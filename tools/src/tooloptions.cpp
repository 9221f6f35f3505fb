/*
 * tooloptions.cpp --
 *
 *	The tools' option list.  Format option names are looked up in the
 *	format's own table first, so that every abbreviation means what it
 *	means to the format; a word that is none of them may name one of the
 *	tools' layout options.
 */

#include "tooloptions.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "convert.h"
#include "records.h"

namespace {

// Turns option and value words into a ToolOptions, and that back into a dict. parseToolOptions
// sorts each pair by table lookup: format pairs are collected in a list for ParseFormatOpts, while
// layout values wait in slots indexed by option. Once the format parser has filled opts->format,
// checkFormatNumbers goes back to the text of the number values, and parseLayout runs last because
// it needs the parsed pixel type and header flag.
const char *const kLayoutOptions[] = {
    "-offset", "-sampletype", "-images", "-gap", nullptr,
};
// Same order as kLayoutOptions: the index that Tcl_GetIndexFromObj finds there is used directly as
// a slot number, and LAY_COUNT leaves out the closing nullptr. A new option must take the same
// place in both.
enum { LAY_OFFSET, LAY_SAMPLETYPE, LAY_IMAGES, LAY_GAP, LAY_COUNT };

int optionError(Tcl_Interp *interp, const std::string &message,
        const char *option) {
    return toolError(interp, message, "OPTION", option);
}

/* Decimal digits with an optional sign and blanks around: what atoi reads whole. */
bool isPlainInteger(const char *s) {
    while (std::isspace(static_cast<unsigned char>(*s))) s++;
    if (*s == '+' || *s == '-') s++;
    // At least one digit is required, so "", "-" and "abc" fail here.
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
    while (std::isdigit(static_cast<unsigned char>(*s))) s++;
    while (std::isspace(static_cast<unsigned char>(*s))) s++;
    // Leftover text fails the word: "12a", "1.5" and "0x10" stop before the end, while " +12 "
    // passes.
    return *s == '\0';
}

/* A finite number that strtod reads whole. */
bool isPlainNumber(const char *s, double *value) {
    char *end = nullptr;
    *value = std::strtod(s, &end);
    // strtod leaves end at s when it converts nothing, as for "" or "abc".
    if (end == s) return false;
    while (std::isspace(static_cast<unsigned char>(*end))) end++;
    // strtod also reads "inf" and "nan", and turns 1e999 into infinity; isfinite refuses all
    // three. *value is written even when the answer is false.
    return *end == '\0' && std::isfinite(*value);
}

/*
 * A count in decimal digits, as -width is read: "010" is ten under every
 * Tcl (whose own integer reading takes a leading 0 for octal in 8.6).
 */
bool parseCount(Tcl_Interp *interp, Tcl_Obj *value, const char *option,
        std::uint64_t min, std::uint64_t *out) {
    const char *text = Tcl_GetString(value);
    long long v = 0;
    bool ok = isPlainInteger(text);
    if (ok) {
        // strtoll sets errno on overflow but does not clear it on success, so it is zeroed first;
        // 9223372036854775808 then fails.
        errno = 0;
        v = std::strtoll(text, nullptr, 10);
        ok = errno == 0;
    }
    // Compared as signed numbers: against an unsigned min, -1 would become a huge value and pass.
    if (!ok || v < static_cast<long long>(min)) {
        optionError(interp, std::string("expected ")
                + (min ? "a positive" : "a non-negative") + " integer for "
                + option + " but got \"" + Tcl_GetString(value) + "\"",
                option);
        return false;
    }
    *out = static_cast<std::uint64_t>(v);
    return true;
}

/* The tools' own checks of the format's number options. */
int checkFormatNumbers(Tcl_Interp *interp, Tcl_Obj *const *last,
        const FormatOptions &f) {
    const char *const *names = FormatOptionNames();
    // Works on the original text, since the parsed fields no longer show what was typed. A null
    // slot means the option was not given; for a repeated option only the last value is looked at.
    for (int slot : {OPT_WIDTH, OPT_HEIGHT, OPT_NCHAN}) {
        if (last[slot] != nullptr && !isPlainInteger(Tcl_GetString(last[slot]))) {
            return optionError(interp, std::string("expected an integer for ")
                    + names[slot] + " but got \"" + Tcl_GetString(last[slot])
                    + "\"", names[slot]);
        }
    }
    for (int slot : {OPT_MIN, OPT_MAX, OPT_GAMMA}) {
        double v;
        if (last[slot] != nullptr && !isPlainNumber(Tcl_GetString(last[slot]), &v)) {
            return optionError(interp, std::string("expected a number for ")
                    + names[slot] + " but got \"" + Tcl_GetString(last[slot])
                    + "\"", names[slot]);
        }
    }
    // The range is tested on the parsed float; the text serves only the message, with "1.0"
    // standing in when -gamma was not given.
    if (!checkGamma(interp, f.gamma,
            last[OPT_GAMMA] ? Tcl_GetString(last[OPT_GAMMA]) : "1.0")) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Needs opts->format already parsed. Offset, gap and images keep the values they had in opts when
// their option is absent.
int parseLayout(Tcl_Interp *interp, Tcl_Obj *const *last, ToolOptions *opts) {
    if (last[LAY_OFFSET] != nullptr
            && !parseCount(interp, last[LAY_OFFSET], "-offset", 0, &opts->offset)) {
        return TCL_ERROR;
    }
    if (last[LAY_GAP] != nullptr
            && !parseCount(interp, last[LAY_GAP], "-gap", 0, &opts->gap)) {
        return TCL_ERROR;
    }
    // The minimum is 1 here, so "-images 0" is refused where "-offset 0" and "-gap 0" are
    // accepted.
    if (last[LAY_IMAGES] != nullptr
            && !parseCount(interp, last[LAY_IMAGES], "-images", 1, &opts->images)) {
        return TCL_ERROR;
    }
    if (last[LAY_SAMPLETYPE] != nullptr) {
        const char *name = Tcl_GetString(last[LAY_SAMPLETYPE]);
        if (!sampleTypeFromName(name, &opts->type)) {
            return optionError(interp, std::string("invalid sample type \"")
                    + name + "\": should be int8, uint8, int16, uint16, int32,"
                    " uint32, float32, float64, byte, short or float",
                    "-sampletype");
        }
    } else {
        // Without -sampletype the type follows the pixel type, so it is set on every successful
        // call and the default in ToolOptions does not survive.
        opts->type = sampleTypeOfPixelType(opts->format.pixelType);
    }
    // Comes after the value checks, so a bad value is reported before the conflict with the
    // header. The loop names the first option in table order: "-gap 4 -offset 8" complains about
    // -offset.
    if (opts->format.useHeader) {
        for (int i = 0; i < LAY_COUNT; i++) {
            if (last[i] != nullptr) {
                return optionError(interp, std::string(kLayoutOptions[i])
                        + " describes data without a header: give -useheader 0"
                        " too", kLayoutOptions[i]);
            }
        }
    }
    return TCL_OK;
}

} // namespace

bool parseFloatValue(Tcl_Interp *interp, Tcl_Obj *value, const char *option,
        float *out) {
    double v;
    if (!isPlainNumber(Tcl_GetString(value), &v)) {
        optionError(interp, std::string("expected a number for ") + option
                + " but got \"" + Tcl_GetString(value) + "\"", option);
        return false;
    }
    *out = static_cast<float>(v);
    return true;
}

bool checkGamma(Tcl_Interp *interp, float gamma, const char *text) {
    if (gammaInRange(gamma)) return true;
    optionError(interp, std::string("invalid gamma \"") + text
            + "\": should be above 0.01 and at most 100", "-gamma");
    return false;
}

int parseToolOptions(Tcl_Interp *interp, Tcl_Size count,
        Tcl_Obj *const *words, ToolOptions *opts) {
    const char *const *names = FormatOptionNames();
    Tcl_Obj *formatObj = Tcl_NewListObj(0, nullptr);
    // The new list starts without a reference; this one frees it on every return. It must stay the
    // only one while pairs are appended, as Tcl refuses to change a shared list.
    ObjRef hold(formatObj);
    Tcl_ListObjAppendElement(nullptr, formatObj, Tcl_NewStringObj("raw", 3));
    // Borrowed pointers into the caller's words, null where an option is absent. A later pair
    // overwrites an earlier one, so "-offset 4 -offset 8" gives 8.
    Tcl_Obj *lastFormat[OPT_COUNT] = {};
    Tcl_Obj *lastLayout[LAY_COUNT] = {};

    for (Tcl_Size i = 0; i < count; i += 2) {
        int index = 0;
        // The null interpreter keeps a failed lookup silent, because the word may still be a
        // layout option.
        bool isFormat = Tcl_GetIndexFromObj(nullptr, words[i], names,
                "format option", 0, &index) == TCL_OK;
        int layout = -1;
        if (!isFormat && Tcl_GetIndexFromObj(nullptr, words[i], kLayoutOptions,
                "option", 0, &layout) != TCL_OK) {
            /* The format's own message for a word that is no option. */
            Tcl_ResetResult(interp);
            (void)Tcl_GetIndexFromObj(interp, words[i], names,
                    "format option", 0, &index);
            return TCL_ERROR;
        }
        // Reached with an odd count: for "-width 4 -gap", i is 2 and i + 1 equals the count of 3.
        // An unknown name has already been reported by then.
        if (i + 1 >= count) {
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, "No value for option \"",
                    Tcl_GetString(words[i]), "\"", (char *)nullptr);
            // The message quotes the word as typed, but the code carries the full name from the
            // table, so scripts need not deal with abbreviations.
            Tcl_SetErrorCode(interp, "QUORIX",
                    isFormat ? "RAW" : "TOOLS", "OPTION",
                    isFormat ? names[index] : kLayoutOptions[layout],
                    (char *)nullptr);
            return TCL_ERROR;
        }
        if (isFormat) {
            // All format pairs are passed on in their order and spelling, repeats included, so the
            // format's parser decides what they mean.
            Tcl_ListObjAppendElement(nullptr, formatObj, words[i]);
            Tcl_ListObjAppendElement(nullptr, formatObj, words[i + 1]);
            lastFormat[index] = words[i + 1];
        } else {
            lastLayout[layout] = words[i + 1];
        }
    }
    Tcl_ResetResult(interp);
    // The order matters: the two later steps read opts->format. The first failure stops the chain,
    // and opts may then be partly filled.
    if (ParseFormatOpts(interp, formatObj, &opts->format) != TCL_OK
            || checkFormatNumbers(interp, lastFormat, opts->format) != TCL_OK
            || parseLayout(interp, lastLayout, opts) != TCL_OK) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

int parseToolOptionList(Tcl_Interp *interp, Tcl_Obj *list, ToolOptions *opts) {
    Tcl_Size count = 0;
    Tcl_Obj **words = nullptr;
    if (Tcl_ListObjGetElements(interp, list, &count, &words) != TCL_OK) {
        return TCL_ERROR;
    }
    /* The elements belong to the list: keep it alive while they are used. */
    ObjRef hold(list);
    // An empty list is valid: no pair is read, and the format's parser gets the word "raw" alone.
    return parseToolOptions(interp, count, words, opts);
}

int resolveOptionName(Tcl_Interp *interp, Tcl_Obj *word) {
    const char *const *names = FormatOptionNames();
    int index = 0;
    if (Tcl_GetIndexFromObj(nullptr, word, names, "format option", 0, &index) == TCL_OK) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(names[index], -1));
        return TCL_OK;
    }
    if (Tcl_GetIndexFromObj(nullptr, word, kLayoutOptions, "option", 0, &index) == TCL_OK) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(kLayoutOptions[index], -1));
        return TCL_OK;
    }
    // Both silent lookups failed, so this one is repeated only to leave the format's message in
    // the interpreter.
    return Tcl_GetIndexFromObj(interp, word, names, "format option", 0, &index);
}

// The dict is returned without a reference, so the caller must take one or hand it on.
Tcl_Obj *toolOptionsDict(const ToolOptions &opts) {
    const FormatOptions &f = opts.format;
    Tcl_Obj *d = Tcl_NewDictObj();
    dictPut(d, "verbose", Tcl_NewIntObj(f.verbose));
    dictPut(d, "width", Tcl_NewIntObj(f.width));
    dictPut(d, "height", Tcl_NewIntObj(f.height));
    dictPut(d, "nchan", Tcl_NewIntObj(f.nchan));
    dictPut(d, "byteorder", Tcl_NewStringObj(byteOrderName(f.byteOrder), -1));
    dictPut(d, "scanorder", Tcl_NewStringObj(scanOrderName(f.scanOrder), -1));
    dictPut(d, "pixeltype", Tcl_NewStringObj(pixelTypeName(f.pixelType), -1));
    // floatObj keeps the short form: a gamma of 2.2 shows as 2.2, not as the widened
    // 2.200000047683716.
    dictPut(d, "min", floatObj(f.minVal));
    dictPut(d, "max", floatObj(f.maxVal));
    dictPut(d, "gamma", floatObj(f.gamma));
    dictPut(d, "useheader", Tcl_NewIntObj(f.useHeader));
    dictPut(d, "nomap", Tcl_NewIntObj(f.nomap));
    // The cast loses nothing for parsed counts, since parseCount accepts no more than a signed
    // 64-bit value.
    dictPut(d, "offset", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(opts.offset)));
    dictPut(d, "sampletype", Tcl_NewStringObj(sampleTypeName(opts.type), -1));
    dictPut(d, "images", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(opts.images)));
    dictPut(d, "gap", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(opts.gap)));
    return d;
}

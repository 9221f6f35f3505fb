/*
 * options.cpp --
 *
 *	The format option list of the "raw" photo format, and the verbose image
 *	report.
 *
 *	Option values are collected as strings while the list is walked and
 *	converted only afterwards: numbers the way atoi and atof read them,
 *	keyword values by prefix against fixed keyword lists, the first keyword
 *	in list order winning.  Only keyword values can be rejected.
 */

#include "options.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base_api.h"
#include "convert.h"

static_assert(std::numeric_limits<float>::is_iec559,
        "option values are narrowed from double to IEEE single precision");

namespace {

/*
 * The option names, in the order of their value slots.  Tcl's index lookup
 * keeps a pointer to this table in the objects it looks up, so it must stay
 * in static storage and never change.
 */
const char *const rawOptions[] = {
    "-verbose", "-width", "-height", "-nchan", "-byteorder", "-scanorder",
    "-pixeltype", "-min", "-max", "-gamma", "-useheader", "-nomap", nullptr,
};

/* Flag keywords: the first three give 1, the last three 0. */
const char *const flagKeywords[] = {"1", "true", "on", "0", "false", "off"};
constexpr int kFlagKeywordCount = 6;
constexpr int kFirstFalseKeyword = 3;

const char *const byteOrderKeywords[] = {"Intel", "Motorola"};
const std::int32_t byteOrderCodes[] = {ORDER_INTEL, ORDER_MOTOROLA};
const char *const scanOrderKeywords[] = {"TopDown", "BottomUp"};
const std::int32_t scanOrderCodes[] = {SCAN_TOP_DOWN, SCAN_BOTTOM_UP};
const char *const pixelTypeKeywords[] = {"float", "short", "byte"};
const std::int32_t pixelTypeCodes[] = {PIXEL_FLOAT, PIXEL_SHORT, PIXEL_BYTE};

const char kFlagHint[] = "\": should be 1 or 0, on or off, true or false";

/*
 * Index of the first keyword that value is a prefix of (case-sensitive;
 * the empty value is a prefix of every keyword), or -1.
 */
int matchPrefix(const char *value, const char *const *keywords, int count) {
    std::size_t length = std::strlen(value);
    for (int i = 0; i < count; ++i) {
        if (length <= std::strlen(keywords[i])
                && std::strncmp(value, keywords[i], length) == 0) {
            return i;
        }
    }
    return -1;
}

bool matchFlag(const char *value, std::uint8_t *flag) {
    int i = matchPrefix(value, flagKeywords, kFlagKeywordCount);
    if (i < 0) return false;
    *flag = i < kFirstFalseKeyword ? 1 : 0;
    return true;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f'
            || c == '\r';
}

/* atoi's reading, with values beyond the 32-bit range saturated. */
std::int32_t toInt(const char *text) {
    std::int32_t value = 0;
    (void)scanInt32(text, &value, nullptr);
    return value;
}

float toFloat(const char *text) {
    return static_cast<float>(std::strtod(text, nullptr));
}

void setOptionError(Tcl_Interp *interp, const char *option) {
    Tcl_SetErrorCode(interp, "QUORIX", "RAW", "OPTION", option,
            (char *)nullptr);
}

void flagError(Tcl_Interp *interp, const char *what, const char *value) {
    Tcl_AppendResult(interp, "invalid ", what, " mode \"", value, kFlagHint,
            (char *)nullptr);
}

/* Step 6: the keyword values, in their fixed order; the first bad one fails. */
int matchKeywords(Tcl_Interp *interp, const char *const *values,
        FormatOptions *opts) {
    int i = matchPrefix(values[OPT_BYTEORDER], byteOrderKeywords, 2);
    if (i < 0) {
        Tcl_AppendResult(interp, "Invalid byteorder mode \"",
                values[OPT_BYTEORDER], "\": Should be ", "Intel", " or ",
                "Motorola", (char *)nullptr);
        setOptionError(interp, "-byteorder");
        return TCL_ERROR;
    }
    opts->byteOrder = byteOrderCodes[i];

    const struct {
        int index;
        const char *what;
        std::uint8_t *field;
    } flags[] = {
        {OPT_VERBOSE, "verbose", &opts->verbose},
        {OPT_USEHEADER, "useheader", &opts->useHeader},
        {OPT_NOMAP, "nomap", &opts->nomap},
    };
    for (const auto &flag : flags) {
        if (!matchFlag(values[flag.index], flag.field)) {
            flagError(interp, flag.what, values[flag.index]);
            setOptionError(interp, rawOptions[flag.index]);
            return TCL_ERROR;
        }
    }

    i = matchPrefix(values[OPT_SCANORDER], scanOrderKeywords, 2);
    if (i < 0) {
        Tcl_AppendResult(interp, "invalid scanline order \"",
                values[OPT_SCANORDER], "\": should be TopDown or BottomUp",
                (char *)nullptr);
        setOptionError(interp, "-scanorder");
        return TCL_ERROR;
    }
    opts->scanOrder = scanOrderCodes[i];

    i = matchPrefix(values[OPT_PIXELTYPE], pixelTypeKeywords, 3);
    if (i < 0) {
        Tcl_AppendResult(interp, "invalid pixel type \"",
                values[OPT_PIXELTYPE], "\": should be float, short or byte",
                (char *)nullptr);
        setOptionError(interp, "-pixeltype");
        return TCL_ERROR;
    }
    opts->pixelType = pixelTypeCodes[i];
    return TCL_OK;
}

} // namespace

namespace {

int optionValueError(Tcl_Interp *interp, const char *what, int value,
        const char *should, const char *option) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    Tcl_AppendResult(interp, "invalid ", what, " \"", text, "\": should be ",
            should, (char *)nullptr);
    setOptionError(interp, option);
    return TCL_ERROR;
}

} // namespace

int CheckHeaderlessOpts(Tcl_Interp *interp, const FormatOptions &opts) {
    if (opts.nchan < 1 || opts.nchan > kMaxChannels) {
        return optionValueError(interp, "number of channels", opts.nchan,
                "1, 2, 3 or 4", "-nchan");
    }
    if (opts.width <= 0) {
        return optionValueError(interp, "width", opts.width,
                "greater than zero", "-width");
    }
    if (opts.height <= 0) {
        return optionValueError(interp, "height", opts.height,
                "greater than zero", "-height");
    }
    return TCL_OK;
}

const char *const *FormatOptionNames() {
    return rawOptions;
}

bool scanInt32(const char *text, std::int32_t *value, bool *inRange) {
    while (isBlank(*text)) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    if (*text < '0' || *text > '9') {
        *value = 0;
        if (inRange != nullptr) *inRange = true;
        return false;
    }
    /* One past INT32_MAX: the magnitude of INT32_MIN. */
    constexpr std::int64_t kLimit =
            static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    std::int64_t magnitude = 0;
    bool over = false;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (!over) {
            magnitude = magnitude * 10 + (*text - '0');
            if (magnitude > kLimit) over = true;
        }
    }
    if (!negative && magnitude == kLimit) over = true;
    if (over) {
        *value = negative ? std::numeric_limits<std::int32_t>::min()
                          : std::numeric_limits<std::int32_t>::max();
    } else {
        *value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    }
    if (inRange != nullptr) *inRange = !over;
    return true;
}

int ParseFormatOpts(Tcl_Interp *interp, Tcl_Obj *formatObj,
        FormatOptions *opts) {
    Tcl_Size count = 0;
    Tcl_Obj **elements = nullptr;
    if (Quorix_SplitFormatList(interp, formatObj, &count, &elements) != TCL_OK) {
        return TCL_ERROR;
    }

    const char *values[OPT_COUNT] = {
        "0", "128", "128", "1", byteOrderName(hostByteOrder()), "TopDown",
        "byte", "0.0", "0.0", "1.0", "1", "0",
    };
    /* Element 0 is the format name. */
    for (Tcl_Size i = 1; i < count; i += 2) {
        int index = 0;
        if (Tcl_GetIndexFromObj(interp, elements[i], rawOptions,
                "format option", 0, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        if (i + 1 >= count) {
            Tcl_AppendResult(interp, "No value for option \"",
                    Tcl_GetString(elements[i]), "\"", (char *)nullptr);
            setOptionError(interp, rawOptions[index]);
            return TCL_ERROR;
        }
        values[index] = Tcl_GetStringFromObj(elements[i + 1], nullptr);
    }

    opts->width = toInt(values[OPT_WIDTH]);
    opts->height = toInt(values[OPT_HEIGHT]);
    opts->nchan = toInt(values[OPT_NCHAN]);
    opts->minVal = toFloat(values[OPT_MIN]);
    opts->maxVal = toFloat(values[OPT_MAX]);
    opts->gamma = toFloat(values[OPT_GAMMA]);
    return matchKeywords(interp, values, opts);
}

namespace {

/* Formats one report line and writes it whole. */
__attribute__((format(printf, 2, 3)))
void writeLine(Tcl_Channel chan, const char *format, ...) {
    /*
     * Ample for every line but the title: the widest is a float printed
     * with %f (at most 39 integer digits, the point and six decimals).
     */
    char text[160];
    std::va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    Tcl_WriteChars(chan, text, -1);
}

} // namespace

void printImgInfo(const RawHeader *header, const FormatOptions *opts,
        const char *fileName, const char *message) {
    Tcl_Channel chan = Tcl_GetStdChannel(TCL_STDOUT);
    if (chan == nullptr) return;

    /* The title holds the file name, which may be of any length. */
    Tcl_DString title;
    Tcl_DStringInit(&title);
    Tcl_DStringAppend(&title, message, -1);
    Tcl_DStringAppend(&title, " ", 1);
    Tcl_DStringAppend(&title, fileName, -1);
    Tcl_DStringAppend(&title, "\n", 1);
    Tcl_WriteChars(chan, Tcl_DStringValue(&title), Tcl_DStringLength(&title));
    Tcl_DStringFree(&title);

    writeLine(chan, "\tSize in pixel    : %d x %d\n", header->width,
            header->height);
    writeLine(chan, "\tNo. of channels  : %d\n", header->numChannels);
    writeLine(chan, "\tPixel type       : %s\n",
            pixelTypeName(header->pixelType));
    writeLine(chan, "\tVertical encoding: %s\n",
            scanOrderName(header->scanOrder));
    writeLine(chan, "\tGamma correction : %f\n",
            static_cast<double>(opts->gamma));
    writeLine(chan, "\tMinimum map value: %f\n",
            static_cast<double>(opts->minVal));
    writeLine(chan, "\tMaximum map value: %f\n",
            static_cast<double>(opts->maxVal));
    writeLine(chan, "\tHost byte order  : %s\n",
            byteOrderName(hostByteOrder()));
    writeLine(chan, "\tFile byte order  : %s\n",
            byteOrderName(header->byteOrder));
    Tcl_Flush(chan);
}

// Header checks of FITS files from outside, done on the raw header cards.
#include "fitsfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// FITS headers and data occupy whole blocks of 2880 bytes, each holding 36 cards of 80 characters;
// header walks step in these units.
constexpr long long kBlock = 2880;
constexpr int kCard = 80;
constexpr int kNameLimit = 70;     // bytes of CFITSIO's column-name field
// A TFIELDS value above this is reported as a hazard, so no header can make CFITSIO allocate
// descriptors for more fields.
constexpr long long kMaxFields = 999;

// The value field of a card as CFITSIO parses it (quotes kept), or "".
std::string cardValue(const char* card) {
    char text[kCard + 1] = {};
    // Cards inside a block run straight into the next card, so the card is copied into a zeroed
    // buffer to give CFITSIO a terminated string.
    std::memcpy(text, card, kCard);
    char value[kCard + 1] = {};
    char comment[kCard + 1] = {};
    int status = 0;
    ffpsvc(text, value, comment, &status);
    // Any parse failure gives "", which callers treat like a card with no value.
    return status == 0 ? std::string(value) : std::string();
}

// Whether the card's name field (columns 1 to 8) holds `keyword`, of at most
// eight characters, padded with blanks.
bool keywordIs(const char* card, const char* keyword) {
    const std::size_t length = std::strlen(keyword);
    // Example: "END" matches "END     " but not "ENDX    ", because columns 4 to 8 must then be
    // blanks.
    if (std::memcmp(card, keyword, length) != 0) return false;
    for (std::size_t i = length; i < 8; ++i)
        if (card[i] != ' ') return false;
    return true;
}

// The keyword name of a card as CFITSIO reads it: also a name that a '='
// ends before the eighth column ("TTYPE1= 'E'" names TTYPE1).
std::string cardName(const char* card) {
    char text[kCard + 1] = {};
    std::memcpy(text, card, kCard);
    char name[FLEN_KEYWORD] = {};
    int length = 0;
    int status = 0;
    ffgknm(text, name, &length, &status);
    // Only the name is used; a card CFITSIO cannot name gives "", which matches no keyword checked
    // below.
    return status == 0 ? std::string(name) : std::string();
}

// TTYPEn with n of one to three digits.
bool isColumnName(const std::string& name) {
    // Example: TTYPE12 passes; TTYPE (5 characters), TTYPE1234 (9) and TTYPE1A fail.
    if (name.size() < 6 || name.size() > 8 || name.compare(0, 5, "TTYPE") != 0) return false;
    return name.find_first_not_of("0123456789", 5) == std::string::npos;
}

// NAXISn with n of one to three digits; n, or 0 for any other name.
long long axisNumber(const std::string& name) {
    if (name.size() < 6 || name.size() > 8 || name.compare(0, 5, "NAXIS") != 0) return 0;
    if (name.find_first_not_of("0123456789", 5) != std::string::npos) return 0;
    // NAXIS0 and NAXIS000 also give 0, so only axes 1 to 999 count.
    return std::atoll(name.c_str() + 5);
}

// The keywords a header's size claims and field count are read from.
bool isSizeKeyword(const std::string& name) {
    return name == "TFIELDS" || name == "BITPIX" || name == "NAXIS" || axisNumber(name) != 0 ||
           name == "PCOUNT" || name == "GCOUNT" || name == "GROUPS";
}

// A whole number from a value field; false for anything else.
bool wholeNumber(const std::string& value, long long& out) {
    if (value.empty()) return false;
    char* end = nullptr;
    // strtod also takes forms such as 1.0E3, so a whole number written as a float still counts;
    // only blanks may follow the number.
    const double number = std::strtod(value.c_str(), &end);
    while (*end == ' ') ++end;
    // The 9.0e18 bound keeps the cast below within the range of long long.
    if (*end != '\0' || !std::isfinite(number) || number != std::floor(number) ||
        std::fabs(number) > 9.0e18)
        return false;
    out = static_cast<long long>(number);
    return true;
}

// The size claims of one header.
struct HeaderClaims {
    long long bitpix = 0;
    // -1 means no NAXIS card was seen; the walk stops at such a header.
    long long naxis = -1;
    // Indexed by the n of NAXISn, 1 to 999; index 0 is unused.
    long long axes[1000] = {};
    long long pcount = 0;
    // GCOUNT defaults to 1 when the header has none.
    long long gcount = 1;
    bool groups = false;
    bool primary = false;
    // Cleared by any size keyword whose value is not a valid whole number; the walk stops at such
    // a header.
    bool sizesKnown = true;
};

// Bytes of data the header declares, saturated at `limit` + 1.
long long declaredDataBytes(const HeaderClaims& h, long long limit) {
    if (h.naxis <= 0) return 0;
    // A primary random-groups header (GROUPS = T, NAXIS1 = 0) leaves its first axis out of the
    // product.
    const bool randomGroups = h.primary && h.groups && h.axes[1] == 0;
    // Kept as long double so that a product of large axis lengths does not overflow before the
    // saturation below.
    long double elements = 1;
    for (long long k = randomGroups ? 2 : 1; k <= h.naxis; ++k) elements *= h.axes[k];
    const long double bytes =
        std::fabs(static_cast<long double>(h.bitpix)) / 8 * h.gcount * (h.pcount + elements);
    // Saturating at limit + 1 still exceeds any remaining file length, so the caller's comparison
    // stays right.
    return bytes > static_cast<long double>(limit) ? limit + 1 : static_cast<long long>(bytes);
}

long long fileSize(const std::string& path) {
    struct stat info {};
    // -1 for a path that cannot be stat'ed or is no regular file, so headerHazard examines
    // neither.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<long long>(info.st_size);
}

}  // namespace

std::string headerHazard(const std::string& path) {
    const long long size = fileSize(path);
    if (size <= 0) return "";
    std::ifstream in(path, std::ios::binary);
    char block[kBlock];
    long long at = 0;  // start of the current header
    // One pass per HDU, while the next header still starts inside the file.
    for (int hdu = 1; at < size; ++hdu) {
        HeaderClaims claims;
        claims.primary = hdu == 1;
        bool ended = false;
        long long pos = at;
        // CFITSIO also reads a last block that the file cuts short (as if
        // padded), so that block is walked too.
        while (!ended && pos < size) {
            in.seekg(pos);
            // Blank-filling first makes the tail of a cut-short last block read as blank cards.
            std::memset(block, ' ', sizeof block);
            if (!in.read(block, std::min(kBlock, size - pos))) return "";
            // A file that does not start with SIMPLE is left for the open itself to refuse.
            if (hdu == 1 && pos == 0 && std::memcmp(block, "SIMPLE  =", 9) != 0) return "";
            for (int c = 0; c < kBlock / kCard && !ended; ++c) {
                const char* card = block + c * kCard;
                if (keywordIs(card, "END")) {
                    ended = true;
                    break;
                }
                // Names and values as CFITSIO finds them, whatever the card's
                // layout; the value only of the names looked at below.
                const std::string name = cardName(card);
                // Only column names and size keywords are parsed, since only they are checked.
                if (!isColumnName(name) && !isSizeKeyword(name)) continue;
                const std::string value = cardValue(card);
                if (value.empty()) continue;
                long long number = 0;
                // An unquoted value of 70 characters or more is the name CFITSIO would copy
                // unchecked; a quoted text is not reported.
                if (isColumnName(name) && value.size() >= kNameLimit && value[0] != '\'')
                    return "HDU " + std::to_string(hdu) + " holds a column name of " +
                           std::to_string(value.size()) + " characters";
                // strtod reads a non-numeric value as 0, so only a numeric count above 999 is
                // reported.
                if (name == "TFIELDS" && std::strtod(value.c_str(), nullptr) > kMaxFields)
                    return "HDU " + std::to_string(hdu) + " declares " + value + " fields";
                if (name == "BITPIX") {
                    // &= keeps sizesKnown false once any size value fails, even when later ones
                    // succeed.
                    claims.sizesKnown &= wholeNumber(value, claims.bitpix);
                } else if (name == "NAXIS") {
                    claims.sizesKnown &= wholeNumber(value, claims.naxis) && claims.naxis <= 999;
                } else if (const long long k = axisNumber(name); k >= 1 && k <= 999) {
                    // The comma expression stores the axis length only after the value is a valid
                    // non-negative whole number, and leaves the condition true.
                    claims.sizesKnown &= wholeNumber(value, number) && number >= 0 &&
                                         ((claims.axes[k] = number), true);
                } else if (name == "PCOUNT") {
                    claims.sizesKnown &= wholeNumber(value, claims.pcount) && claims.pcount >= 0;
                } else if (name == "GCOUNT") {
                    claims.sizesKnown &= wholeNumber(value, claims.gcount) && claims.gcount >= 0;
                } else if (name == "GROUPS") {
                    // Only a value field of exactly T sets random groups.
                    claims.groups = value == "T";
                }
            }
            pos += kBlock;
        }
        // CFITSIO reads no further than a header it cannot size.
        if (!ended || !claims.sizesKnown || claims.naxis < 0) return "";
        const long long data = declaredDataBytes(claims, size);
        // Data running past the end of the file means no further header is read, so nothing more
        // is checked.
        if (data > size - pos) return "";
        // The next header starts after the data, rounded up to whole blocks. Example: pos 5760 and
        // 1000 data bytes give 8640.
        at = pos + (data + kBlock - 1) / kBlock * kBlock;
    }
    return "";
}

bool hduDataInFile(fitsfile* file) {
    LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
    int status = 0;
    int type = 0;
    ffghdt(file, &type, &status);
    // CFITSIO calls do nothing once status is non-zero, so one check after all the reads covers
    // every failure.
    ffghadll(file, &headStart, &dataStart, &dataEnd, &status);
    // The last HDU may lack the padding of its final block: the claim is
    // compared unpadded.
    long double bytes = 0;
    if (type == BINARY_TBL || type == ASCII_TBL) {
        LONGLONG width = 0, rows = 0, heap = 0;
        // NAXIS1 is the row width in bytes, NAXIS2 the row count and PCOUNT the heap size.
        ffgkyjj(file, "NAXIS1", &width, nullptr, &status);
        ffgkyjj(file, "NAXIS2", &rows, nullptr, &status);
        ffgkyjj(file, "PCOUNT", &heap, nullptr, &status);
        // Example: 16-byte rows, 1000 rows and no heap claim 16000 bytes.
        bytes = static_cast<long double>(width) * rows + heap;
    } else {
        int bitpix = 0, naxis = 0;
        LONGLONG axes[999] = {};
        ffgiprll(file, 999, &bitpix, &naxis, axes, &status);
        // An image without axes claims no data; otherwise the bytes per pixel are multiplied by
        // each axis length.
        bytes = naxis > 0 ? std::fabs(static_cast<long double>(bitpix)) / 8 : 0;
        for (int k = 0; k < naxis; ++k) bytes *= axes[k];
    }
    if (status != 0) {
        // Clears CFITSIO's message stack, so a failed check leaves no messages behind.
        ffcmsg();
        return false;
    }
    // The start of the data plus the claim must lie within the logical file size; a negative claim
    // is refused.
    return bytes >= 0 && dataStart + bytes <= file->Fptr->logfilesize;
}

namespace {

std::string trailingBlanksRemoved(std::string text) {
    // A text of blanks only gives npos + 1 = 0, which erases all of it.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// A value field as shown in a message: a quoted text without its quotes
// ('' standing for one quote) and its trailing blanks.
std::string shownValue(const char* raw) {
    // An unquoted value is shown as it is.
    if (raw[0] != '\'') return raw;
    std::string shown;
    for (const char* c = raw + 1; *c != '\0'; ++c) {
        // A single quote ends the text; a doubled one stands for one quote. Example: 'It''s  ' is
        // shown as It's.
        if (*c == '\'' && c[1] != '\'') break;
        if (*c == '\'') ++c;
        shown += *c;
    }
    return trailingBlanksRemoved(shown);
}

// Maps the CFITSIO status of a failed numeric read to a kind; statuses of conversion failures
// count as NotNumber.
KeywordValue failedRead(int status) {
    switch (status) {
        case KEY_NO_EXIST: return KeywordValue::Missing;
        case VALUE_UNDEFINED: return KeywordValue::Undefined;
        case NO_QUOTE:
        case BAD_INTKEY:
        case BAD_LOGICALKEY:
        case BAD_FLOATKEY:
        case BAD_DOUBLEKEY:
        case BAD_C2I:
        case BAD_C2F:
        case BAD_C2D:
        case BAD_DATATYPE:
        case NUM_OVERFLOW: return KeywordValue::NotNumber;
        default: return KeywordValue::Unreadable;
    }
}

}  // namespace

NumericKeyword readNumericKeyword(fitsfile* file, const char* name, bool whole) {
    NumericKeyword read;
    double value = 0.0;
    int status = 0;
    ffgky(file, TDOUBLE, name, &value, nullptr, &status);
    char raw[FLEN_VALUE] = "";
    int rawStatus = 0;
    // The raw value is read only for a keyword that exists, to show it as written and to find its
    // type.
    if (status != KEY_NO_EXIST) ffgkey(file, name, raw, nullptr, &rawStatus);
    read.shown = shownValue(raw);
    char type = 0;
    // ffdtyp classifies the raw value: 'L' for a logical, 'C' for a quoted text; it runs only when
    // both reads succeeded.
    if (status == 0 && rawStatus == 0) ffdtyp(raw, &type, &rawStatus);
    ffcmsg();
    // The kind follows the failed numeric read, but `shown` keeps whatever raw text was found.
    if (status != 0) {
        read.kind = failedRead(status);
        return read;
    }
    if (type == 'L') {
        read.kind = KeywordValue::Logical;
    } else if (type == 'C') {
        read.kind = KeywordValue::Text;
    } else if (!std::isfinite(value)) {
        read.kind = KeywordValue::NotNumber;
    } else if (whole && (value != std::floor(value) || std::fabs(value) > 9.0e18)) {
        read.kind = KeywordValue::NotWhole;
    } else {
        read.kind = KeywordValue::Number;
        read.value = value;
    }
    return read;
}

bool isRefusal(const NumericKeyword& read) {
    return read.kind == KeywordValue::Logical || read.kind == KeywordValue::Text ||
           read.kind == KeywordValue::NotWhole;
}

std::string keywordRefusal(const NumericKeyword& read) {
    switch (read.kind) {
        case KeywordValue::Logical: return "is a logical value, not a number";
        case KeywordValue::Text: return "is a text string, not a number";
        case KeywordValue::NotWhole: return "is not a whole number";
        default: return "";
    }
}

std::string keywordReason(const NumericKeyword& read) {
    switch (read.kind) {
        case KeywordValue::Missing: return " (keyword not found)";
        case KeywordValue::Undefined: return " (keyword has no value)";
        case KeywordValue::NotNumber: return " (keyword value is not a number)";
        default: return "";
    }
}

std::string keywordFailureMessage(const char* name, const NumericKeyword& read, const std::string& file) {
    if (isRefusal(read))
        return "Value '" + read.shown + "' of keyword " + name + " in " + file + " File " + keywordRefusal(read);
    return std::string("Error Reading keyword ") + name + " in" + file + " File" + keywordReason(read);
}

std::string textKeywordReason(int status) {
    NumericKeyword read;
    read.kind = failedRead(status);
    // A failed conversion gives no reason for a text keyword, as it says nothing about the text.
    return read.kind == KeywordValue::NotNumber ? "" : keywordReason(read);
}

std::string openFailureReason(const std::string& path, int status) {
    struct stat info {};
    // When stat fails, errno names the reason.
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return " (no such file)";
        if (errno == EACCES) return " (permission denied)";
        if (errno == ENAMETOOLONG) return " (a name too long for the file system)";
        return std::string(" (") + std::strerror(errno) + ")";
    }
    if (S_ISDIR(info.st_mode)) return " (a directory)";
    if (!S_ISREG(info.st_mode)) return " (not a regular file)";
    std::ifstream in(path, std::ios::binary);
    if (!in) return " (permission denied)";
    // An empty file gets its own reason before any card is read.
    if (info.st_size == 0) return " (an empty file)";
    char card[kCard] = {};
    in.read(card, kCard);
    // The first card of a FITS file: SIMPLE, with T in column 30.
    if (in.gcount() < 30 || std::memcmp(card, "SIMPLE  =", 9) != 0 ||
        std::string(card + 9, 20).find_first_not_of(' ') != std::string::npos || card[29] != 'T')
        return " (not a FITS file)";
    // The first header, from its END card to the end of that block, lies
    // within the file.
    long long end = -1;
    // The first header is searched card by card from the start until END is found or a read fails.
    for (long long at = 0; end < 0 && in.seekg(at) && in.read(card, kCard); at += kCard)
        if (keywordIs(card, "END")) end = (at / kBlock + 1) * kBlock;
    if (end < 0 || end > static_cast<long long>(info.st_size)) return " (the file ends inside its first header)";
    char text[FLEN_STATUS] = "";
    // With the file and its first header whole, CFITSIO's text for the status is all that can be
    // said.
    ffgerr(status, text);
    return std::string(" (") + text + ")";
}

std::string extensionFailureReason(fitsfile* file, const std::vector<const char*>& names) {
    int hdu = 1;
    int status = 0;
    int type = 0;
    // Moves forward until a move fails; `hdu` is then the last HDU that could be reached.
    for (; ffmahd(file, hdu + 1, &type, &status) == 0; ++hdu) {
    }
    ffcmsg();
    // Kept, because status is reset for the move back to `hdu`.
    const int failure = status;
    status = 0;
    ffmahd(file, hdu, &type, &status);
    std::string reason;
    // An HDU that cannot be reached again, or whose data overruns the file, is where the file
    // ends.
    if (status != 0 || !hduDataInFile(file)) {
        reason = " (the file ends inside HDU " + std::to_string(hdu) + ")";
    } else {
        LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
        ffghadll(file, &headStart, &dataStart, &dataEnd, &status);
        // A walk that stopped for a reason other than END_OF_FILE, with bytes left after the last
        // data, means the next HDU exists but cannot be read.
        if (failure != END_OF_FILE && dataEnd < file->Fptr->logfilesize)
            reason = " (HDU " + std::to_string(hdu + 1) + " cannot be read)";
    }
    // Only when every HDU was read does the reason list the names looked for.
    if (reason.empty()) {
        reason = " (no extension named ";
        for (std::size_t i = 0; i < names.size(); ++i) reason += std::string(i ? " or " : "") + names[i];
        reason += ")";
    }
    status = 0;
    // The file is returned to its first HDU, and the messages of all these moves are cleared.
    ffmahd(file, 1, &type, &status);
    ffcmsg();
    return reason;
}

bool readTextKeyword(fitsfile* file, const char* name, std::string& value) {
    char text[FLEN_VALUE] = "";
    int status = 0;
    // TSTRING reads the value as text; a missing or undefined keyword fails and clears the
    // messages.
    if (ffgky(file, TSTRING, name, text, nullptr, &status) != 0) {
        ffcmsg();
        return false;
    }
    value = trailingBlanksRemoved(text);
    return true;
}

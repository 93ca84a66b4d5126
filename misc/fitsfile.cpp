// Header checks of FITS files from outside, done on the raw header cards.
#include "fitsfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

constexpr long long kBlock = 2880;
constexpr int kCard = 80;
constexpr int kNameLimit = 70;     // bytes of CFITSIO's column-name field
constexpr long long kMaxFields = 999;

// The value field of a card as CFITSIO parses it (quotes kept), or "".
std::string cardValue(const char* card) {
    char text[kCard + 1] = {};
    std::memcpy(text, card, kCard);
    char value[kCard + 1] = {};
    char comment[kCard + 1] = {};
    int status = 0;
    ffpsvc(text, value, comment, &status);
    return status == 0 ? std::string(value) : std::string();
}

bool keywordIs(const char* card, const char* keyword) {
    char name[9];
    std::snprintf(name, sizeof name, "%-8s", keyword);
    return std::memcmp(card, name, 8) == 0;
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
    return status == 0 ? std::string(name) : std::string();
}

// TTYPEn with n of one to three digits.
bool isColumnName(const std::string& name) {
    if (name.size() < 6 || name.size() > 8 || name.compare(0, 5, "TTYPE") != 0) return false;
    return name.find_first_not_of("0123456789", 5) == std::string::npos;
}

// NAXISn with n of one to three digits; n, or 0 for any other name.
long long axisNumber(const std::string& name) {
    if (name.size() < 6 || name.size() > 8 || name.compare(0, 5, "NAXIS") != 0) return 0;
    if (name.find_first_not_of("0123456789", 5) != std::string::npos) return 0;
    return std::atoll(name.c_str() + 5);
}

// A whole number from a value field; false for anything else.
bool wholeNumber(const std::string& value, long long& out) {
    if (value.empty()) return false;
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    while (*end == ' ') ++end;
    if (*end != '\0' || !std::isfinite(number) || number != std::floor(number) ||
        std::fabs(number) > 9.0e18)
        return false;
    out = static_cast<long long>(number);
    return true;
}

// The size claims of one header.
struct HeaderClaims {
    long long bitpix = 0;
    long long naxis = -1;
    long long axes[1000] = {};
    long long pcount = 0;
    long long gcount = 1;
    bool groups = false;
    bool primary = false;
    bool sizesKnown = true;
};

// Bytes of data the header declares, saturated at `limit` + 1.
long long declaredDataBytes(const HeaderClaims& h, long long limit) {
    if (h.naxis <= 0) return 0;
    const bool randomGroups = h.primary && h.groups && h.axes[1] == 0;
    long double elements = 1;
    for (long long k = randomGroups ? 2 : 1; k <= h.naxis; ++k) elements *= h.axes[k];
    const long double bytes =
        std::fabs(static_cast<long double>(h.bitpix)) / 8 * h.gcount * (h.pcount + elements);
    return bytes > static_cast<long double>(limit) ? limit + 1 : static_cast<long long>(bytes);
}

long long fileSize(const std::string& path) {
    struct stat info {};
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
    for (int hdu = 1; at < size; ++hdu) {
        HeaderClaims claims;
        claims.primary = hdu == 1;
        bool ended = false;
        long long pos = at;
        // CFITSIO also reads a last block that the file cuts short (as if
        // padded), so that block is walked too.
        while (!ended && pos < size) {
            in.seekg(pos);
            std::memset(block, ' ', sizeof block);
            if (!in.read(block, std::min(kBlock, size - pos))) return "";
            if (hdu == 1 && pos == 0 && std::memcmp(block, "SIMPLE  =", 9) != 0) return "";
            for (int c = 0; c < kBlock / kCard && !ended; ++c) {
                const char* card = block + c * kCard;
                if (keywordIs(card, "END")) {
                    ended = true;
                    break;
                }
                // Names and values as CFITSIO finds them, whatever the card's layout.
                const std::string name = cardName(card);
                const std::string value = cardValue(card);
                if (name.empty() || value.empty()) continue;
                long long number = 0;
                if (isColumnName(name) && value.size() >= kNameLimit && value[0] != '\'')
                    return "HDU " + std::to_string(hdu) + " holds a column name of " +
                           std::to_string(value.size()) + " characters";
                if (name == "TFIELDS" && std::strtod(value.c_str(), nullptr) > kMaxFields)
                    return "HDU " + std::to_string(hdu) + " declares " + value + " fields";
                if (name == "BITPIX") {
                    claims.sizesKnown &= wholeNumber(value, claims.bitpix);
                } else if (name == "NAXIS") {
                    claims.sizesKnown &= wholeNumber(value, claims.naxis) && claims.naxis <= 999;
                } else if (const long long k = axisNumber(name); k >= 1 && k <= 999) {
                    claims.sizesKnown &= wholeNumber(value, number) && number >= 0 &&
                                         ((claims.axes[k] = number), true);
                } else if (name == "PCOUNT") {
                    claims.sizesKnown &= wholeNumber(value, claims.pcount) && claims.pcount >= 0;
                } else if (name == "GCOUNT") {
                    claims.sizesKnown &= wholeNumber(value, claims.gcount) && claims.gcount >= 0;
                } else if (name == "GROUPS") {
                    claims.groups = value == "T";
                }
            }
            pos += kBlock;
        }
        // CFITSIO reads no further than a header it cannot size.
        if (!ended || !claims.sizesKnown || claims.naxis < 0) return "";
        const long long data = declaredDataBytes(claims, size);
        if (data > size - pos) return "";
        at = pos + (data + kBlock - 1) / kBlock * kBlock;
    }
    return "";
}

bool hduDataInFile(fitsfile* file) {
    LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
    int status = 0;
    int type = 0;
    ffghdt(file, &type, &status);
    ffghadll(file, &headStart, &dataStart, &dataEnd, &status);
    // The last HDU may lack the padding of its final block: the claim is
    // compared unpadded.
    long double bytes = 0;
    if (type == BINARY_TBL || type == ASCII_TBL) {
        LONGLONG width = 0, rows = 0, heap = 0;
        ffgkyjj(file, "NAXIS1", &width, nullptr, &status);
        ffgkyjj(file, "NAXIS2", &rows, nullptr, &status);
        ffgkyjj(file, "PCOUNT", &heap, nullptr, &status);
        bytes = static_cast<long double>(width) * rows + heap;
    } else {
        int bitpix = 0, naxis = 0;
        LONGLONG axes[999] = {};
        ffgiprll(file, 999, &bitpix, &naxis, axes, &status);
        bytes = naxis > 0 ? std::fabs(static_cast<long double>(bitpix)) / 8 : 0;
        for (int k = 0; k < naxis; ++k) bytes *= axes[k];
    }
    if (status != 0) {
        ffcmsg();
        return false;
    }
    return bytes >= 0 && dataStart + bytes <= file->Fptr->logfilesize;
}

// Test fixtures: temporary directories, small text files and FITS files (written
// with FitsWriter, read back with CFITSIO).
#ifndef ZOR_TEST_FIXTURES_H
#define ZOR_TEST_FIXTURES_H

#include "fits_writer.h"

#include <fitsio.h>

#include <string>
#include <utility>
#include <vector>

// A fresh directory under $TMPDIR, removed with everything in it on destruction.
// With `enter`, the process works inside it until destruction.
class TempDir {
public:
    explicit TempDir(bool enter = false);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::string previous_;
};

void writeText(const std::string& path, const std::string& text);
std::string readText(const std::string& path);
bool fileExists(const std::string& path);

// The fixtures' FITS writer (fits_writer.h).
using FitsBuilder = FitsWriter;

// Rewrites, in the raw bytes of a FITS file, the `occurrence`-th header card
// (from 1) of the keyword as "KEYWORD = value" (the value verbatim, from
// column 11), bypassing CFITSIO's checks. Throws when there is no such card.
void replaceCard(const std::string& path, const std::string& keyword, const std::string& value,
                 int occurrence = 1);

// Reads a double column of a table extension (by name) from a FITS file.
std::vector<double> readColumn(const std::string& path, const std::string& extname,
                               const std::string& column);
// Expects an ARF of two HDUs whose CHECKSUM and DATASUM both verify.
void expectChecksumsVerify(const std::string& path);
// Reads a keyword of the named extension as text (quotes removed).
std::string readKeyword(const std::string& path, const std::string& extname,
                        const std::string& keyword);

// One header card as CFITSIO reads it: name, value text and comment (the
// text of a HISTORY or COMMENT card).
struct HeaderCard {
    std::string name;
    std::string value;
    std::string comment;
};
// Every card of HDU `hdu` (1 = primary), in order.
std::vector<HeaderCard> headerCards(const std::string& path, int hdu);
std::vector<std::string> cardNames(const std::vector<HeaderCard>& cards);
// The texts of the HISTORY cards, in order.
std::vector<std::string> historyTexts(const std::vector<HeaderCard>& cards);

// HISTORY texts read back as records: "label = value" gives the pair, a
// text ending in " =" the label and "", any other text itself and "". A
// text ending in '&' continues on the next when that one has the same
// label: the value is joined without the '&'.
std::vector<std::pair<std::string, std::string>> historyRecords(const std::vector<std::string>& texts);

// The cards in which two ARFs of the same data may differ. Two runs with
// the same inputs differ in CHECKSUM and DATASUM only (their comments carry
// the time of writing); runs that name their inputs otherwise differ in the
// ARF's history too: CREATOR, PHAFILE (with its CONTINUE and LONGSTRN cards)
// and the HISTORY records.
extern const std::vector<std::string> kChecksumCards;
extern const std::vector<std::string> kRunCards;

// Each HDU of the FITS file's bytes as its header cards (without the END
// card and the padding) and its data bytes, less every card whose keyword is
// one of `keywords`: what two files must share to be the same but for them.
std::string withoutCards(const std::string& bytes, const std::vector<std::string>& keywords);

#endif

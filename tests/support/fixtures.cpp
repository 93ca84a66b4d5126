/*
 * Test helpers: a temporary directory that removes itself, whole-file text reads and writes, and
 * FITS access through CFITSIO for columns, keywords, header cards and checksums. The CFITSIO
 * readers pass one status through every call, so a failed step turns the later calls into no-ops
 * and a single check at the end reports it. readColumn and readKeyword throw on failure, while
 * headerCards and expectChecksumsVerify record test failures instead. replaceCard and withoutCards
 * work on the raw bytes, in 80-byte cards and 2880-byte blocks, without CFITSIO.
 */
#include "fixtures.h"

#include <fitsio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir(bool enter) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zormkarf-test-XXXXXX";
    // mkdtemp rewrites the trailing X's in place, so it needs a writable, NUL-terminated copy of
    // the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
    if (enter) {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd) || chdir(path_.c_str()) != 0)
            throw std::runtime_error("cannot enter " + path_);
        // previous_ is set only once chdir has succeeded, and the destructor changes back only
        // when it is set.
        previous_ = cwd;
    }
}

TempDir::~TempDir() {
    // The old directory is restored before removal, so the process is not left inside a deleted
    // directory.
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) {
        // nothing sensible to do in a destructor
    }
    std::error_code ignored;
    // Owner permissions are added to the top directory first, so a test that took them away can
    // still have it removed; the error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // The stream state checked after writing also catches a file that could not be opened.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives no characters and so reads as an empty string.
    text << in.rdbuf();
    return text.str();
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<double> readColumn(const std::string& path, const std::string& extname,
                               const std::string& column) {
    fitsfile* file = nullptr;
    int status = 0, colnum = 0;
    long rows = 0;
    std::vector<double> values;
    if (fits_open_file(&file, path.c_str(), READONLY, &status) == 0) {
        // An extver of 0 matches any version of the named extension.
        fits_movnam_hdu(file, ANY_HDU, const_cast<char*>(extname.c_str()), 0, &status);
        fits_get_colnum(file, CASESEN, const_cast<char*>(column.c_str()), &colnum, &status);
        fits_get_num_rows(file, &rows, &status);
        // Because the status is chained, the read runs only if the extension, the column and the
        // row count were all found.
        if (status == 0) {
            values.resize(static_cast<std::size_t>(rows));
            fits_read_col(file, TDOUBLE, colnum, 1, 1, rows, nullptr, values.data(), nullptr,
                          &status);
        }
        // The close uses its own status, so it cannot mask or clear the error that decides the
        // throw.
        int ignored = 0;
        fits_close_file(file, &ignored);
    }
    if (status != 0) throw std::runtime_error("cannot read " + column + " of " + path);
    return values;
}

std::string readKeyword(const std::string& path, const std::string& extname,
                        const std::string& keyword) {
    fitsfile* file = nullptr;
    int status = 0;
    char value[FLEN_VALUE] = "";
    if (fits_open_file(&file, path.c_str(), READONLY, &status) == 0) {
        fits_movnam_hdu(file, ANY_HDU, const_cast<char*>(extname.c_str()), 0, &status);
        // Reading as TSTRING gives the value without its enclosing quotes.
        fits_read_key(file, TSTRING, keyword.c_str(), value, nullptr, &status);
        int ignored = 0;
        fits_close_file(file, &ignored);
    }
    if (status != 0) throw std::runtime_error("cannot read " + keyword + " of " + path);
    return value;
}

void replaceCard(const std::string& path, const std::string& keyword, const std::string& value,
                 int occurrence) {
    std::string bytes = readText(path);
    char name[9];
    // The keyword is padded to 8 columns, so NAXIS does not match a NAXIS1 card.
    std::snprintf(name, sizeof name, "%-8s", keyword.c_str());
    // Every 80-byte slot of the file is checked, including the data, not only the header.
    for (std::size_t at = 0; at + 80 <= bytes.size(); at += 80) {
        // Each match counts occurrence down. With 2, the first match leaves it at 1 and is
        // skipped, and the second brings it to 0 and is rewritten. With 0 or 1, the first match is
        // rewritten.
        if (bytes.compare(at, 8, name) != 0 || --occurrence > 0) continue;
        // The value follows "= " in columns 9 and 10, so it starts in column 11; the card is then
        // blank-padded to 80 characters.
        std::string card = std::string(name) + "= " + value;
        if (card.size() > 80) throw std::runtime_error("card of " + keyword + " too long");
        card.resize(80, ' ');
        bytes.replace(at, 80, card);
        writeText(path, bytes);
        return;
    }
    throw std::runtime_error("no card " + keyword + " in " + path);
}

std::vector<HeaderCard> headerCards(const std::string& path, int hdu) {
    fitsfile* file = nullptr;
    int status = 0, count = 0;
    std::vector<HeaderCard> out;
    fits_open_file(&file, path.c_str(), READONLY, &status);
    fits_movabs_hdu(file, hdu, nullptr, &status);
    // The count leaves out the END card.
    fits_get_hdrspace(file, &count, nullptr, &status);
    for (int i = 1; i <= count && status == 0; ++i) {
        char name[FLEN_KEYWORD], value[FLEN_VALUE], comment[FLEN_COMMENT];
        fits_read_keyn(file, i, name, value, comment, &status);
        out.push_back({name, value, comment});
    }
    int ignored = 0;
    fits_close_file(file, &ignored);
    // Errors are recorded as a test failure rather than thrown, and the cards read so far are
    // still returned.
    EXPECT_EQ(status, 0) << "reading the header of " << path;
    return out;
}

std::vector<std::string> cardNames(const std::vector<HeaderCard>& cards) {
    std::vector<std::string> out;
    for (const HeaderCard& c : cards) out.push_back(c.name);
    return out;
}

std::vector<std::string> historyTexts(const std::vector<HeaderCard>& cards) {
    std::vector<std::string> out;
    for (const HeaderCard& c : cards)
        if (c.name == "HISTORY") out.push_back(c.comment);
    return out;
}

std::vector<std::pair<std::string, std::string>> historyRecords(const std::vector<std::string>& texts) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& text : texts) {
        std::pair<std::string, std::string> record{text, ""};
        // Only the first " = " splits the text, so a value may itself contain " = ".
        if (const std::size_t equals = text.find(" = "); equals != std::string::npos)
            record = {text.substr(0, equals), text.substr(equals + 3)};
        else if (text.size() >= 2 && text.compare(text.size() - 2, 2, " =") == 0)
            record = {text.substr(0, text.size() - 2), ""};
        std::string* last = out.empty() ? nullptr : &out.back().second;
        // For example, "PHAFILE = /data/a&" followed by "PHAFILE = b.pha" gives one record,
        // PHAFILE and "/data/ab.pha". A joined value that again ends in '&' keeps taking the next
        // text with that label.
        if (last && out.back().first == record.first && !last->empty() && last->back() == '&') {
            last->pop_back();
            *last += record.second;
        } else {
            out.push_back(record);
        }
    }
    return out;
}

const std::vector<std::string> kChecksumCards = {"CHECKSUM", "DATASUM"};
const std::vector<std::string> kRunCards = {"CHECKSUM", "DATASUM", "CREATOR", "PHAFILE",
                                            "CONTINUE", "LONGSTRN", "HISTORY"};

std::string withoutCards(const std::string& bytes, const std::vector<std::string>& keywords) {
    constexpr std::size_t kCard = 80, kBlock = 2880;
    std::string out;
    std::size_t at = 0;
    // Each pass handles one HDU: its header cards up to END, then its data. A tail shorter than
    // one block is ignored.
    while (at + kBlock <= bytes.size()) {
        // The size keywords reset for each HDU; elements starts at 1 so that the NAXISn values can
        // be multiplied into it.
        long long bitpix = 0, axes = 0, elements = 1, pcount = 0, gcount = 1;
        bool ended = false;
        for (; at + kCard <= bytes.size() && !ended; at += kCard) {
            const std::string card = bytes.substr(at, kCard);
            std::string keyword = card.substr(0, 8);
            // Trailing blanks are trimmed, so a blank keyword becomes empty.
            keyword.erase(keyword.find_last_not_of(' ') + 1);
            ended = keyword == "END";
            const bool valued = card.compare(8, 2, "= ") == 0;
            // Only cards with "= " in columns 9 and 10 carry a number, read from column 11; all
            // other cards count as 0.
            const long long number = valued ? std::atoll(card.c_str() + 10) : 0;
            // NAXIS itself is matched before the prefix test, so only NAXIS1, NAXIS2 and so on
            // multiply into elements.
            if (keyword == "BITPIX") bitpix = number;
            else if (keyword == "NAXIS") axes = number;
            else if (keyword.rfind("NAXIS", 0) == 0) elements *= number;
            else if (keyword == "PCOUNT") pcount = number;
            else if (keyword == "GCOUNT") gcount = number;
            // END is dropped along with the filtered keywords; every other card is kept with all
            // 80 bytes.
            if (!ended && std::find(keywords.begin(), keywords.end(), keyword) == keywords.end()) out += card;
        }
        // The header ends at the next 2880-byte boundary after END.
        at = (at + kBlock - 1) / kBlock * kBlock;
        // For example, BITPIX 8, NAXIS1 16, NAXIS2 10, PCOUNT 0 and GCOUNT 1 give 1*1*(0+160) =
        // 160 data bytes; with NAXIS 0 there is no data at all.
        const long long data = axes == 0 ? 0 : std::llabs(bitpix) / 8 * gcount * (pcount + elements);
        const std::size_t size = static_cast<std::size_t>(std::max(data, 0LL));
        // Newlines separate the header and the data in the output; a data size that runs past the
        // end of the bytes is cut short by substr.
        out += "\n" + bytes.substr(std::min(at, bytes.size()), size) + "\n";
        // The data is also skipped in whole blocks, so 160 bytes advance the position by 2880.
        at += (size + kBlock - 1) / kBlock * kBlock;
    }
    return out;
}

void expectChecksumsVerify(const std::string& path) {
    fitsfile* file = nullptr;
    int status = 0, hdus = 0;
    // fits_open_diskfile takes the path literally, without CFITSIO's extended file-name syntax,
    // and the ASSERT ends the check if the file cannot be opened.
    ASSERT_EQ(fits_open_diskfile(&file, path.c_str(), READONLY, &status), 0) << path;
    fits_get_num_hdus(file, &hdus, &status);
    EXPECT_EQ(hdus, 2) << path;
    for (int h = 1; h <= hdus; ++h) {
        int dataok = 0, hduok = 0;
        fits_movabs_hdu(file, h, nullptr, &status);
        // dataok and hduok are 1 when DATASUM and CHECKSUM verify.
        fits_verify_chksum(file, &dataok, &hduok, &status);
        EXPECT_EQ(dataok, 1) << path << " HDU " << h;
        EXPECT_EQ(hduok, 1) << path << " HDU " << h;
    }
    fits_close_file(file, &status);
    EXPECT_EQ(status, 0) << path;
}

// zormkarf-io-floor: the input and output of one zormkarf run and nothing else.
//
//   zormkarf-io-floor phafile=F expofile=F|NONE rmffile=F vigfile=F|NONE
//                     mirfile=F transmfile=F | inarffile=F   psffile=F|NONE
//                     [weightfile=F] [caldbindex=F lookups=N]
//                     [historycards=F] outfile=F
//
// Reads the HDUs, keywords, columns and images that the task reads from the
// same files, and writes an ARF of the same size and layout (SPECRESP, three
// 1E columns, the observation keywords, the cards of the task's history as
// the file historycards holds them, one card a line, and checksums), with no
// computation in between: the least any run on these inputs costs. Tables are read a whole
// column at a time and images a few rows at a time into one small buffer, so
// the floor holds no image either. A run whose calibration files come from
// CALDB also reads the index once per lookup, as the task does (here all
// lookups come first). An extended source's weight image (weightfile) is read
// whole, header and pixels, a little more than the task reads of it (the part
// that the map's pixel centres reach). Empty or NONE names are skipped.
#include "fits_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr long kSkySide = 1000;

class Input {
public:
    explicit Input(const std::string& path) : path_(path) {
        fitsfile* raw = nullptr;
        int status = 0;
        ffopen(&raw, path.c_str(), READONLY, &status);
        file_.reset(raw);
        check(status, "open");
    }

    void primary() {
        int status = 0;
        ffmahd(file_.get(), 1, nullptr, &status);
        check(status, "move to the primary HDU");
    }
    void extension(const char* name) {
        int status = 0;
        ffmnhd(file_.get(), ANY_HDU, const_cast<char*>(name), 0, &status);
        check(status, std::string("move to ") + name);
    }
    int column(const char* name) {
        int status = 0, number = 0;
        ffgcno(file_.get(), CASESEN, const_cast<char*>(name), &number, &status);
        check(status, std::string("find column ") + name);
        return number;
    }
    long rows() {
        int status = 0;
        long count = 0;
        ffgnrw(file_.get(), &count, &status);
        check(status, "count rows");
        return count;
    }
    std::vector<double> numbers(int column, long first, long count) {
        std::vector<double> values(static_cast<std::size_t>(count > 0 ? count : 0));
        if (values.empty()) return values;
        int status = 0;
        ffgcv(file_.get(), TDOUBLE, column, first, 1, count, nullptr, values.data(), nullptr, &status);
        check(status, "read column");
        return values;
    }
    void texts(int column, long count) {
        int status = 0, type = 0;
        long repeat = 0, width = 0;
        ffgtcl(file_.get(), column, &type, &repeat, &width, &status);
        std::vector<char> cell(static_cast<std::size_t>(std::max(repeat, width)) + 1);
        for (long row = 1; row <= count; ++row) {
            char* text = cell.data();
            ffgcvs(file_.get(), column, row, 1, 1, const_cast<char*>(""), &text, nullptr, &status);
        }
        check(status, "read text column");
    }
    template <typename T>
    T keyword(int type, const char* name) {
        T value{};
        int status = 0;
        ffgky(file_.get(), type, name, &value, nullptr, &status);
        check(status, std::string("read ") + name);
        return value;
    }
    std::string text(const char* name, bool optional = false) {
        char value[FLEN_VALUE] = "";
        int status = 0;
        ffgky(file_.get(), TSTRING, name, value, nullptr, &status);
        if (optional && status == KEY_NO_EXIST) return "";
        check(status, std::string("read ") + name);
        return value;
    }
    void image(double* into, long first, long count) {
        int status = 0;
        ffgpv(file_.get(), TDOUBLE, first, count, nullptr, into, nullptr, &status);
        check(status, "read image");
    }
    long axis(int number) {
        int status = 0;
        long sizes[2] = {0, 0};
        ffgisz(file_.get(), 2, sizes, &status);
        check(status, "read the image size");
        return sizes[number - 1];
    }
    void header() {
        int status = 0, records = 0;
        char* cards = nullptr;
        ffhdr2str(file_.get(), 1, nullptr, 0, &cards, &records, &status);
        if (cards) fffree(cards, &status);
        check(status, "read the header");
    }
    void close() { check(closeFits(file_), "close"); }

private:
    void check(int status, const std::string& what) const {
        if (status == 0) return;
        char text[FLEN_STATUS] = "";
        ffgerr(status, text);
        throw std::runtime_error(path_ + ": " + what + ": " + text);
    }
    std::string path_;
    FitsFile file_;
};

struct Observation {
    std::string dateObs, timeObs, dateEnd, timeEnd;
    double tstart = 0, tstop = 0, raPnt = 0, decPnt = 0;
};

Observation readKeywords(const std::string& phafile) {
    Input in(phafile);
    in.extension("SPECTRUM");
    Observation obs;
    obs.dateObs = in.text("DATE-OBS");
    obs.timeObs = in.text("TIME-OBS");
    obs.dateEnd = in.text("DATE-END");
    obs.timeEnd = in.text("TIME-END");
    obs.tstart = in.keyword<double>(TDOUBLE, "TSTART");
    obs.tstop = in.keyword<double>(TDOUBLE, "TSTOP");
    obs.raPnt = in.keyword<double>(TDOUBLE, "RA_PNT");
    obs.decPnt = in.keyword<double>(TDOUBLE, "DEC_PNT");
    in.close();
    return obs;
}

// Both images are read in pieces into one small buffer: the floor keeps no
// image, it only reads them.
constexpr long kRowsPerRead = 32;

// The pixels of an naxis1 x naxis2 image, a few rows at a time into `buffer`.
void readPixels(Input& in, long naxis1, long naxis2, std::vector<double>& buffer) {
    if (naxis1 <= 0 || naxis2 <= 0) return;
    const long rowsPerRead = std::max(1L, kRowsPerRead * kSkySide / naxis1);
    buffer.resize(static_cast<std::size_t>(rowsPerRead * naxis1));
    for (long l = 0; l < naxis2; l += rowsPerRead)
        in.image(buffer.data(), l * naxis1 + 1, std::min(rowsPerRead, naxis2 - l) * naxis1);
}

void readSkyImages(const std::string& expofile, const std::string& phafile) {
    std::vector<double> buffer;
    if (!expofile.empty()) {
        Input exposure(expofile);
        exposure.primary();
        exposure.text("VIGNAPP", true);
        buffer.resize(static_cast<std::size_t>(kRowsPerRead * kSkySide));
        for (long y = 0; y < kSkySide; y += kRowsPerRead) {
            const long rows = std::min(kRowsPerRead, kSkySide - y);
            exposure.image(buffer.data(), y * kSkySide + 1, rows * kSkySide);
        }
        exposure.close();
    }
    Input pha(phafile);
    pha.extension("REG00101");
    pha.numbers(1, 1, 1);
    pha.numbers(2, 1, 1);
    pha.primary();
    const long naxis1 = pha.keyword<long>(TLONG, "NAXIS1");
    const long naxis2 = pha.keyword<long>(TLONG, "NAXIS2");
    for (const char* name : {"X-OFFSET", "Y-OFFSET", "CRPIX1", "CRPIX2"}) pha.keyword<double>(TDOUBLE, name);
    readPixels(pha, naxis1, naxis2, buffer);
    pha.close();
}

// A weight image: its header, as a WCS reader takes it, and its pixels in pieces.
void readWeightImage(const std::string& path) {
    Input in(path);
    in.header();
    std::vector<double> buffer;
    readPixels(in, in.axis(1), in.axis(2), buffer);
    in.close();
}

// Every listed column of the extension, whole.
std::vector<std::vector<double>> readTable(const std::string& path, const char* extname,
                                           std::vector<const char*> columns, long rowLimit = -1) {
    Input in(path);
    in.extension(extname);
    std::vector<int> numbers;
    for (const char* name : columns) numbers.push_back(in.column(name));
    long rows = in.rows();
    if (rowLimit >= 0 && rows > rowLimit) rows = rowLimit;
    std::vector<std::vector<double>> values;
    for (int number : numbers) values.push_back(in.numbers(number, 1, rows));
    in.close();
    return values;
}

void readIndex(const std::string& index) {
    Input in(index);
    in.extension("CIF");
    const int dir = in.column("CAL_DIR"), file = in.column("CAL_FILE"), name = in.column("CAL_CNAM");
    const int refTime = in.column("REF_TIME"), quality = in.column("CAL_QUAL");
    const long rows = in.rows();
    for (int column : {dir, file, name}) in.texts(column, rows);
    in.numbers(refTime, 1, rows);
    in.numbers(quality, 1, rows);
    in.close();
}

void writeArf(const std::string& outfile, const std::vector<double>& lo, const std::vector<double>& hi,
              const std::vector<double>& area, const Observation& obs, const std::string& historyCards) {
    FitsWriter out(outfile);
    out.table("SPECRESP", {{"ENERG_LO", "1E", lo, {}, "keV"},
                           {"ENERG_HI", "1E", hi, {}, "keV"},
                           {"SPECRESP", "1E", area, {}, "cm**2"}},
              {{"TELESCOP", std::string("VELKANOR")},
               {"INSTRUME", std::string("ZOR")},
               {"DATE-OBS", obs.dateObs},
               {"TIME-OBS", obs.timeObs},
               {"DATE-END", obs.dateEnd},
               {"TIME-END", obs.timeEnd},
               {"TSTART", obs.tstart},
               {"TSTOP", obs.tstop},
               {"RA_PNT", obs.raPnt},
               {"DEC_PNT", obs.decPnt}});
    if (!historyCards.empty()) {
        std::ifstream cards(historyCards);
        if (!cards) throw std::runtime_error("cannot read " + historyCards);
        for (std::string card; std::getline(cards, card);) out.record(card);
    }
    out.checksums();
    out.close();
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i < argc; ++i) {
        const char* equals = std::strchr(argv[i], '=');
        if (!equals) {
            std::cerr << "zormkarf-io-floor: expected name=value, got " << argv[i] << '\n';
            return 2;
        }
        args[std::string(argv[i], static_cast<std::size_t>(equals - argv[i]))] = equals + 1;
    }
    auto given = [&](const char* name) {
        const std::string value = args.count(name) ? args[name] : "";
        return value == "NONE" || value == "none" ? std::string() : value;
    };
    if (given("phafile").empty() || given("rmffile").empty() || given("outfile").empty()) {
        std::cerr << "usage: zormkarf-io-floor phafile=F expofile=F|NONE rmffile=F vigfile=F|NONE\n"
                     "         mirfile=F transmfile=F | inarffile=F  psffile=F|NONE\n"
                     "         [weightfile=F] [caldbindex=F lookups=N] [historycards=F] outfile=F\n";
        return 2;
    }
    try {
        const std::string index = given("caldbindex");
        const int lookups = index.empty() ? 0 : std::stoi(given("lookups").empty() ? "0" : given("lookups"));
        for (int i = 0; i < lookups; ++i) readIndex(index);

        const Observation obs = readKeywords(given("phafile"));
        readSkyImages(given("expofile"), given("phafile"));
        if (!given("weightfile").empty()) readWeightImage(given("weightfile"));
        const auto grid = readTable(given("rmffile"), "MATRIX", {"ENERG_LO", "ENERG_HI"});
        if (!given("vigfile").empty()) readTable(given("vigfile"), "VIG_COEF", {"PAR0", "PAR1", "PAR2"}, 1);
        if (!given("inarffile").empty()) {
            readTable(given("inarffile"), "SPECRESP", {"ENERG_LO", "ENERG_HI", "SPECRESP"});
        } else {
            readTable(given("mirfile"), "EFFAREA", {"ENERGY", "AREA"});
            readTable(given("transmfile"), "TRANSMISSION", {"ENERGY", "TRANSMIS"});
        }
        if (!given("psffile").empty())
            readTable(given("psffile"), "PSF_COEF", {"COEF0", "COEF1", "COEF2", "COEF3"}, 6);

        const std::vector<double> area(grid[0].size(), 1.0);
        writeArf(given("outfile"), grid[0], grid[1], area, obs, given("historycards"));
    } catch (const std::exception& error) {
        std::cerr << "zormkarf-io-floor: " << error.what() << '\n';
        return 1;
    }
    return 0;
}

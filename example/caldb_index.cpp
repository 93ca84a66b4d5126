/*
 * Builds the example CALDB on disk. writeCaldb walks each version table (responses, mirrors,
 * filters, vignetting, PSFs, ARFs) and turns every version into a Calibration record, using entry
 * for the fields and fileFor for the name. The calibration writers then put each file under root,
 * and the records are collected as they go. A response file yields two records, one for its MATRIX
 * extension and one for its EBOUNDS extension. Once every file exists, writeIndex sorts the
 * records and writes them as CIF rows into root/velkanor/zor/caldb.indx. The returned paths follow
 * the order of writing, so the index is the last entry.
 */
#include "caldb_index.h"

#include "calibration.h"
#include "fits_writer.h"
#include "keywords.h"
#include "mission.h"
#include "versions.h"

#include <algorithm>
#include <cstdio>

namespace example {

namespace {

namespace fs = std::filesystem;

// This path is relative to the CALDB root: entry prefixes it to each subdirectory, and writeCaldb
// joins the result to root, so the CAL_DIR in the index names the directory the file was written
// to.
const std::string kDataDir = "data/velkanor/zor";

std::string fileFor(const char* stem, const Date& validFrom, int version, const char* suffix) {
    char text[80];
    // The name is "zor", then the stem, the dateStamp of the start date, "v" with the version
    // zero-padded to three digits, and the suffix; stem "psf", version 7 and suffix "fits" give a
    // name ending in "v007.fits". snprintf cuts the text at 79 characters.
    std::snprintf(text, sizeof text, "zor%s%sv%03d.%s", stem, dateStamp(validFrom).c_str(), version,
                  suffix);
    return text;
}

// Fills only the fields that every kind of dataset shares. extensionNumber and quality keep
// Calibration's own values unless the caller sets them, as writeCaldb does for EBOUNDS and for
// filters.
Calibration entry(const char* codeName, const char* extension, const char* calClass, const char* subdir,
                  const std::string& fileName, const Date& validFrom, const std::string& added,
                  const char* boundary, const std::string& description) {
    Calibration cal;
    cal.codeName = codeName;
    cal.extension = extension;
    cal.calClass = calClass;
    cal.directory = kDataDir + "/" + subdir;
    cal.fileName = fileName;
    cal.validFrom = validFrom;
    cal.added = added;
    cal.boundary = boundary;
    cal.description = description;
    return cal;
}

// CAL_CBD holds this many boundaries a row: the dataset's, then NONE.
constexpr std::size_t kBoundaryCells = 9;

// rows is taken by value, so the sort reorders a copy. added is compared as plain text.
// stable_sort keeps rows with equal dates in writeCaldb's order, which keeps a response's MATRIX
// row ahead of its EBOUNDS row.
void writeIndex(const std::string& path, std::vector<Calibration> rows) {
    // Rows in the order they were entered, as a CALDB index grows.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Calibration& a, const Calibration& b) { return a.added < b.added; });
    // One vector per column with one entry per row, except boundary, which takes kBoundaryCells
    // entries per row.
    std::vector<std::string> telescope, instrument, detnam, filter, device, dir, file, calClass, type,
        codeName, boundary, start, startTime, added, description;
    std::vector<double> xno, refTime, quality;
    for (const Calibration& cal : rows) {
        telescope.push_back(kTelescope);
        instrument.push_back(kInstrument);
        detnam.push_back("NONE");
        // Only the filter transmission and the ARF depend on the filter, matching the FILTER
        // keyword that the calibration writers put in those files.
        filter.push_back(cal.codeName == "FTRANS" || cal.codeName == "SPECRESP" ? kFilter : "NONE");
        device.push_back("ONLINE");
        dir.push_back(cal.directory);
        file.push_back(cal.fileName);
        calClass.push_back(cal.calClass);
        type.push_back("DATA");
        codeName.push_back(cal.codeName);
        boundary.push_back(cal.boundary);
        // Pads each row to nine cells, so three rows give 27 strings, which the 630A70 form (nine
        // 70-character strings per row) reads back as three rows of nine.
        boundary.insert(boundary.end(), kBoundaryCells - 1, "NONE");
        xno.push_back(cal.extensionNumber);
        start.push_back(isoDate(cal.validFrom));
        startTime.push_back("00:00:00");
        // REF_TIME is the start date as a Modified Julian Date, in days.
        refTime.push_back(static_cast<double>(mjd(cal.validFrom)));
        quality.push_back(cal.quality);
        added.push_back(cal.added);
        description.push_back(cal.description);
    }
    FitsWriter out(path);
    out.emptyPrimary();
    sayItIsSynthetic(out, {"Calibration index of the example CALDB."});
    // Numeric columns pass their values in the third field and string columns in the fourth; the
    // CIF version keywords follow the column list.
    out.table("CIF", {{"TELESCOP", "10A", {}, telescope},  {"INSTRUME", "10A", {}, instrument},
                      {"DETNAM", "20A", {}, detnam},       {"FILTER", "10A", {}, filter},
                      {"CAL_DEV", "20A", {}, device},      {"CAL_DIR", "70A", {}, dir},
                      {"CAL_FILE", "40A", {}, file},       {"CAL_CLAS", "3A", {}, calClass},
                      {"CAL_DTYP", "4A", {}, type},        {"CAL_CNAM", "20A", {}, codeName},
                      {"CAL_CBD", "630A70", {}, boundary}, {"CAL_XNO", "1I", xno},
                      {"CAL_VSD", "10A", {}, start},       {"CAL_VST", "8A", {}, startTime},
                      {"REF_TIME", "1D", refTime, {}, "d"}, {"CAL_QUAL", "1I", quality},
                      {"CAL_DATE", "10A", {}, added},      {"CAL_DESC", "70A", {}, description}},
              {{"CIFVERSN", std::string("1.1"), "Version of CIF format"},
               {"CALDBVER", std::string("zor20250110"), "CALDB version"}});
    out.close();
}

}  // namespace

std::vector<std::string> writeCaldb(const fs::path& root) {
    std::vector<Calibration> index;
    std::vector<std::string> written;
    // Creates the file's directory before the file is written and records its path, so written
    // lists files in the order they are produced and each file only once.
    auto place = [&](const Calibration& cal) {
        const fs::path dir = root / cal.directory;
        fs::create_directories(dir);
        written.push_back((dir / cal.fileName).string());
        return written.back();
    };

    for (const ResponseVersion& v : kResponses) {
        const std::string name = fileFor("rmf", v.validFrom, v.version, "rmf");
        Calibration matrix = entry("RESPMAT", "MATRIX", "CPF", "cpf/rmf", name, v.validFrom, v.added,
                                   "NONE", "Redistribution matrix, thin filter, all grades");
        Calibration ebounds = entry("EBOUNDS", "EBOUNDS", "CPF", "cpf/rmf", name, v.validFrom, v.added,
                                    "NONE", "Channel energy bounds");
        // Both records name the same file. writeResponse writes MATRIX as the first extension and
        // EBOUNDS as the second, and this number must match that order.
        ebounds.extensionNumber = 2;
        writeResponse(place(matrix), v.model, matrix, ebounds);
        index.push_back(matrix);
        index.push_back(ebounds);
    }
    for (const MirrorVersion& v : kMirrors) {
        Calibration cal = entry("EFFAREA", "EFFAREA", "BCF", "bcf/effarea",
                                fileFor("effarea", v.validFrom, v.version, "fits"), v.validFrom, v.added,
                                "THETA(0)arcmin", "Mirror on-axis effective area");
        writeMirrorArea(place(cal), cal, v.model);
        index.push_back(cal);
    }
    for (const FilterVersion& v : kFilters) {
        Calibration cal = entry("FTRANS", "TRANSMISSION", "BCF", "bcf/ftrans",
                                fileFor("ftrans", v.validFrom, v.version, "fits"), v.validFrom, v.added,
                                "FILTER(THIN)", v.description);
        // Only filter versions carry a quality of their own; every other record keeps
        // Calibration's value.
        cal.quality = v.quality;
        writeFilterTransmission(place(cal), cal, v.model);
        index.push_back(cal);
    }
    for (const VignettingVersion& v : kVignettings) {
        Calibration cal = entry("VIG", "VIG_COEF", "BCF", "bcf/vign", fileFor("vign", v.validFrom, v.version, "fits"),
                                v.validFrom, v.added, "NONE", "Vignetting coefficients");
        writeVignetting(place(cal), cal, v.model);
        index.push_back(cal);
    }
    for (const PsfVersion& v : kPsfs) {
        Calibration cal = entry("PSF", "PSF_COEF", "BCF", "bcf/psf", fileFor("psf", v.validFrom, v.version, "fits"),
                                v.validFrom, v.added, "NONE", "PSF King profile coefficients");
        writePsf(place(cal), cal, v.model);
        index.push_back(cal);
    }
    for (const ArfVersion& v : kArfs) {
        Calibration cal = entry("SPECRESP", "SPECRESP", "CPF", "cpf/arf", fileFor("arf", v.validFrom, v.version, "arf"),
                                v.validFrom, v.added, "THETA(0)arcmin", "On-axis ancillary response");
        // An ARF version names its mirror and filter by position in kMirrors and kFilters, so both
        // indices must lie within those tables.
        writeInputArf(place(cal), cal, kMirrors[v.mirror].model, kFilters[v.filter].model);
        index.push_back(cal);
    }

    // The index sits under root/velkanor/zor, beside the data/ tree rather than inside it.
    const fs::path indexDir = root / "velkanor" / "zor";
    fs::create_directories(indexDir);
    written.push_back((indexDir / "caldb.indx").string());
    // Written after every calibration file, from the records collected along the way.
    writeIndex(written.back(), index);
    return written;
}

}  // namespace example

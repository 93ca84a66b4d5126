// Writes the seed corpus of the fuzz targets: small valid inputs of every
// kind, and a few near misses that reach the failure paths. A seed named
// ok-* passes its entry point, one named fail-* is refused there (the corpus
// replay in tests/test_fuzz_regressions.cpp holds them to that).
//
//   zfuzz_make_seeds DIR     (DIR is tests/fuzz-corpus; one folder per target)
//
// A FITS seed is as small as FITS allows: three 2880-byte blocks for a
// primary header and one table, five for the spectrum's three HDUs.
#include "fixtures.h"

#include <fitsio.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Root of the corpus, set once by main from its only argument; every writeSeed call appends a
// target folder to it, so it must be assigned before any seed is written.
fs::path corpus;

// Writes one seed file at corpus/target/name and creates the target folder on first use. The trunc
// flag means rerunning the tool overwrites seeds of the same name instead of appending to them.
void writeSeed(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path folder = corpus / target;
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out << bytes;
    // The stream is checked only after the write, so a failure to open or to write both end up
    // here; the exception reaches main, which reports it and exits with status 1.
    if (!out) throw std::runtime_error("cannot write seed " + (folder / name).string());
}

// Writes a FITS seed through `build`, which gets a fresh FitsBuilder.
template <class Build>
void fitsSeed(const std::string& target, const std::string& name, Build build) {
    // The scratch path is keyed by the seed name alone, so it is reused across targets; that works
    // only because seeds are built one after another and each scratch file is removed once read
    // back.
    const std::string scratch = (fs::temp_directory_path() / ("zfuzz-seed-" + name)).string();
    {
        FitsBuilder fits(scratch);
        build(fits);
    }
    // The seed is the exact byte content of the scratch file, copied into the corpus folder, after
    // which the scratch file is deleted.
    writeSeed(target, name, readText(scratch));
    fs::remove(scratch);
}

// A seed through `build` with header cards then rewritten in its raw bytes,
// past the checks of the FITS library: (keyword, value) in order.
template <class Build>
void damagedSeed(const std::string& target, const std::string& name, Build build,
                 const std::vector<std::pair<std::string, std::string>>& cards) {
    const std::string scratch = (fs::temp_directory_path() / ("zfuzz-seed-" + name)).string();
    {
        FitsBuilder fits(scratch);
        build(fits);
    }
    // Each card is replaced in the closed file in the order given, after the builder is gone;
    // later entries see the effect of earlier ones.
    for (const auto& [keyword, value] : cards) replaceCard(scratch, keyword, value);
    writeSeed(target, name, readText(scratch));
    fs::remove(scratch);
}

// Each seed is a single parameter-file line written as-is into the parline folder; the ok-/fail-
// prefix records whether the line is expected to be accepted.
void parameterLines() {
    const std::pair<const char*, const char*> lines[] = {
        {"ok-file.txt", "phafile,f,ql,\"\",,,\"Name of the source spectrum (PHA) file\"\n"},
        {"ok-integer-range.txt", "chatter,i,h,2,0,5,\"Chatter level (0 quiet .. 4 verbose)\"\n"},
        {"ok-real.txt", "srcx,r,h,-1,,,\"Source centre X in sky pixels\"\n"},
        {"ok-boolean.txt", "flag,b,h,yes,,,\"A flag\"\n"},
        {"ok-enumeration.txt", "colour,s,ql,\"red\",\"red|green|blue\",,\"Colour\"\n"},
        {"ok-file-access.txt", "infile,fre,a,\"in.fits\",,,\"Input\"\n"},
        {"ok-mode-words.txt", "x,s,query+learn,abc,,,\"p\"\n"},
        {"ok-list.txt", "list,*s,a,\"a b c\",,,\"\"\n"},
        {"ok-escapes.txt", "esc,s,h,\"a\\\"b\\\\c\\,d\",,,\"pr\\\"ompt\"\n"},
        {"ok-quote-then-text.txt", "q,s,h,'  lead 'mn,mx,,\"p\"\n"},
        {"ok-eight-fields.txt", "a,s,h,v,mn,mx,p,extra,more\n"},
        {"ok-six-commas.txt", "a,s,h,,,,\n"},
        {"ok-braced.txt", "home,s,h,\"${HOME}/x${}\",,,\"\"\n"},
        {"ok-dollar-name.txt", "$x,struct,h,1,,,\"\"\n"},
        {"ok-cursors.txt", "c,imcur,a,\"\",,,\"cursor\"\n"},
        {"ok-open-prompt.txt", "a,d,h,v,,,\"open prompt\n"},
        {"ok-crlf.txt", "a,g,h,1,,,\"p\"\r\n"},
        {"ok-high-bytes.txt", "name,s,h,\"\xe9t\xe9\",,,\"\xff\"\n"},
        {"ok-real-range.txt", "ratio,r,q,1.5,0.0,10.0,\"Ratio\"\n"},
        {"ok-string-range.txt", "word,s,a,\"m\",\"a\",\"z\",\"Word\"\n"},
        {"fail-comment.txt", "# System parameter file\n"},
        {"fail-blank.txt", "\n"},
        {"fail-bad-name.txt", " #x,s,h,,,,\n"},
        {"fail-bad-type.txt", "a,fz,h,,,,\n"},
        {"fail-bad-mode.txt", "a,s,a+,,,,\n"},
        {"fail-short.txt", "a,s,h,,,\n"},
    };
    // Structured bindings over an array of pairs give each seed's file name and its text; the text
    // is converted to std::string on the call.
    for (const auto& [name, text] : lines) writeSeed("parline", name, text);
}

// Whole parameter files for the parfile target, mixing comment, blank and parameter lines and
// probing the line-length limit from both sides.
void parameterFiles() {
    const std::string project =
        "# parameters\n"
        "phafile,f,ql,\"\",,,\"Name of the source spectrum (PHA) file\"\n"
        "outfile,f,ql,\"zormkarf.arf\",,,\"Name of the output ARF file\"\n"
        "chatter,i,h,2,0,5,\"Chatter level (0 quiet .. 4 verbose)\"\n"
        "\n"
        "mode,s,h,\"ql\",,,\"Mode of the parameter file\"\n";
    // Carries no newline of its own, so in ok-long-comment.par it ends the 2501-character comment
    // line rather than starting a parameter line.
    const std::string hijack = "outfile,f,h,\"hijacked.arf\",,,\"\"";
    // Line lengths as traced: ok-line-at-the-limit.par has 7 + 1988 + 4 = 1999 characters before
    // its newline, while fail-long-line.par has 7 + 2000 + 4 = 2011, so the accepted limit lies
    // between the two.
    const std::pair<const char*, std::string> files[] = {
        {"ok-project.par", project},
        {"ok-long-comment.par", "#" + std::string(2500, 'c') + hijack + "\n" + project},
        {"ok-line-at-the-limit.par", "a,s,h,\"" + std::string(1988, 'v') + "\",,,\n"},
        {"ok-no-last-newline.par", "a,s,h,,,,\nb,i,h,1,,,"},
        {"ok-crlf.par", "a,s,h,,,,\r\nb,i,h,1,,,\r\n"},
        {"fail-long-line.par", "a,s,h,\"" + std::string(2000, 'v') + "\",,,\n" + project},
        {"fail-long-blank-line.par", std::string(2500, ' ') + "\n"},
    };
    for (const auto& [name, text] : files) writeSeed("parfile", name, text);
}

// Command-line seeds for the cmdline target, one argument per line, covering the split forms of
// name=value and the limits on repeats and positional count.
void commandLines() {
    const std::pair<const char*, const char*> lines[] = {
        {"ok-name-equals-value.txt", "chatter=3\n"},
        {"ok-three-words.txt", "chatter\n=\n3\n"},
        {"ok-name-then-equals-value.txt", "chatter\n=3\n"},
        {"ok-name-equals-then-value.txt", "chatter=\n3\n"},
        {"ok-upper-case.txt", "CHATTER=3\n"},
        {"ok-blanks.txt", "  chatter  =  4\n"},
        {"ok-positional.txt", "a.fits\nb.fits\n"},
        {"ok-mixed.txt", "in.fits\nratio = 2.0\ncolour=green\nflag=no\n"},
        {"ok-server-flag.txt", "-s\n"},
        {"ok-server-word.txt", "ServerMode=yes\n"},
        {"ok-spaced-name.txt", "spaced name=two words\n"},
        {"fail-twice.txt", "chatter=1\nchatter=2\n"},
        {"fail-too-many.txt", "a\nb\nc\nd\ne\nf\ng\nh\n"},
        {"ok-bogus.txt", "nosuch=1\n"},
        {"ok-lenient-only.txt", "\x01" "chatter = 3\nin.fits\n"},
        {"ok-lone-equals.txt", "=\n=\n"},
        {"ok-hidden.txt", "secret=x\n$dollar=${HOME}\n"},
        {"ok-empty-value.txt", "outfile=\n"},
        {"ok-bad-values.txt", "chatter=9\nratio=x\nflag=maybe\ncolour=pink\n"},
        {"ok-operators.txt", "ratio>=1\nchatter==2\n"},
    };
    // All of these go to one folder; fail-too-many.txt holds eight positional words and
    // fail-twice.txt sets the same name twice.
    for (const auto& [name, text] : lines) writeSeed("cmdline", name, text);
}

void spectra() {
    // A 12 x 12 region map at (494, 494) holding a circle of radius 5 around (500, 500).
    const long side = 12;
    // Row-major map of side * side = 144 values, indexed l * side + c with l as the row.
    std::vector<double> map(side * side);
    for (long l = 0; l < side; ++l)
        for (long c = 0; c < side; ++c) {
            // Cell (l, c) stands for pixel (494 + c, 494 + l), so the centre 500 falls at c = 6;
            // at l = 6, c = 1 gives dx = -5 and 25 <= 25, so it is inside (1), while c = 0 gives
            // 36 and is outside (-1).
            const double dx = 494 + c - 500.0, dy = 494 + l - 500.0;
            map[static_cast<std::size_t>(l * side + c)] = dx * dx + dy * dy <= 25 ? 1 : -1;
        }
    // Observation keywords in a fixed order that later copies rely on: index 0 is DATE-OBS, index
    // 4 is TSTART and the last entry is DEC_PNT.
    const std::vector<Keyword> observation = {
        {"DATE-OBS", std::string("2016-03-15")}, {"TIME-OBS", std::string("01:02:03")},
        {"DATE-END", std::string("2016-03-16")}, {"TIME-END", std::string("04:05:06")},
        {"TSTART", 195786123.0},                 {"TSTOP", 195883506.0},
        {"RA_PNT", 83.633},                      {"DEC_PNT", 22.0145}};
    // Builds the three HDUs of a spectrum: an image carrying the region map, a one-row circle
    // region table and a three-channel SPECTRUM table. `keywords` go to the SPECTRUM table and
    // `primary` to the image header.
    auto spectrum = [&](FitsBuilder& fits, const std::vector<Keyword>& keywords,
                        const std::vector<Keyword>& primary = {}) {
        std::vector<Keyword> header = {{"X-OFFSET", 494.0}, {"Y-OFFSET", 494.0}, {"CRPIX1", 6.5}, {"CRPIX2", 6.5}};
        // Any primary keywords are appended after the fixed offset and reference-pixel cards, so
        // the image header always starts with those four.
        header.insert(header.end(), primary.begin(), primary.end());
        fits.image(side, side, map, header, 16)
            .table("REG00101", {{"X", "1D", {500}}, {"Y", "1D", {500}}, {"SHAPE", "8A", {}, {"CIRCLE"}},
                                {"R", "1E", {5}}})
            .table("SPECTRUM", {{"CHANNEL", "1I", {0, 1, 2}}, {"COUNTS", "1J", {5, 7, 3}}}, keywords);
    };
    fitsSeed("spectrum", "ok-spectrum.pha", [&](FitsBuilder& f) { spectrum(f, observation); });
    // end() - 1 drops the last entry, DEC_PNT, leaving the other seven keywords.
    std::vector<Keyword> missing(observation.begin(), observation.end() - 1);
    fitsSeed("spectrum", "fail-no-dec-pnt.pha", [&](FitsBuilder& f) { spectrum(f, missing); });
    // Dates that carry their time, and the two-digit-year form.
    const std::vector<Keyword> combined = {
        {"DATE-OBS", std::string("2016-01-02T16:12:05")}, {"DATE-END", std::string("02/01/16")},
        {"TIME-END", std::string("21:08:54.5")},          {"TSTART", 195786123.0},
        {"TSTOP", 195883506.0},                           {"RA_PNT", 83.633},
        {"DEC_PNT", 22.0145}};
    fitsSeed("spectrum", "ok-combined-dates.pha", [&](FitsBuilder& f) { spectrum(f, combined); });
    // Keywords of the primary header only.
    fitsSeed("spectrum", "ok-primary-keywords.pha", [&](FitsBuilder& f) { spectrum(f, {}, observation); });
    std::vector<Keyword> noDate = observation;
    // Index 0 is DATE-OBS; only its value changes, so the seed differs from the ok seed in that
    // one card.
    noDate[0].value = std::string("9999-99-99");
    fitsSeed("spectrum", "fail-no-date.pha", [&](FitsBuilder& f) { spectrum(f, noDate); });
    // A logical where a number belongs, which the library would read as 1.
    std::vector<Keyword> logicalStart = observation;
    // Index 4 is TSTART; assigning bool to the Keyword value makes it a logical card in place of
    // the number.
    logicalStart[4].value = true;
    fitsSeed("spectrum", "fail-logical-tstart.pha", [&](FitsBuilder& f) { spectrum(f, logicalStart); });
}

// Response-matrix seeds for the rmf target; lo and hi share five bins, each hi equal to the next
// lo.
void matrices() {
    const std::vector<double> lo = {0.1, 0.5, 1.0, 2.0, 5.0}, hi = {0.5, 1.0, 2.0, 5.0, 10.0};
    fitsSeed("rmf", "ok-matrix.fits", [&](FitsBuilder& f) {
        f.emptyPrimary().table("MATRIX", {{"ENERG_LO", "1E", lo, {}, "keV"},
                                          {"ENERG_HI", "1E", hi, {}, "keV"},
                                          {"N_GRP", "1I", {1, 1, 1, 1, 1}}});
    });
    fitsSeed("rmf", "ok-specresp-matrix.fits", [&](FitsBuilder& f) {
        // Same energy bins as ok-matrix.fits but under the other accepted extension name, in
        // double precision and without N_GRP.
        f.emptyPrimary().table("SPECRESP MATRIX", {{"ENERG_LO", "1D", lo}, {"ENERG_HI", "1D", hi}});
    });
    // Header claims that must not be trusted: more rows than the file holds,
    // and the two that CFITSIO would act on unchecked.
    auto matrix = [&](FitsBuilder& f) {
        // A valid two-column matrix that each damagedSeed call below rewrites afterwards, so every
        // failure comes from a single rewritten card.
        f.emptyPrimary().table("MATRIX", {{"ENERG_LO", "1D", lo}, {"ENERG_HI", "1D", hi}});
    };
    damagedSeed("rmf", "fail-rows-beyond-the-file.fits", matrix, {{"NAXIS2", "1000000000"}});
    damagedSeed("rmf", "fail-fields-beyond-999.fits", matrix, {{"TFIELDS", "100000"}});
    // A 70-character value written without quotes in place of the column name.
    damagedSeed("rmf", "fail-long-unquoted-name.fits", matrix, {{"TTYPE1", std::string(70, 'E')}});
}

// Tabulated curves for the mirror, inarf, vignetting and psf targets, each an empty primary header
// followed by one table.
void curves() {
    const std::vector<double> energy = {100, 1000, 2000, 5000, 12000};
    fitsSeed("mirror", "ok-mirror.fits", [&](FitsBuilder& f) {
        f.emptyPrimary().table("EFFAREA", {{"ENERGY", "1D", energy, {}, "eV"},
                                           {"AREA", "1D", {10, 120, 100, 40, 5}, {}, "cm**2"}});
    });
    fitsSeed("mirror", "ok-filter.fits", [&](FitsBuilder& f) {
        f.emptyPrimary().table("TRANSMISSION", {{"ENERGY", "1E", energy}, {"TRANSMIS", "1E", {0.1, 0.6, 0.8, 0.9, 0.95}}});
    });
    fitsSeed("inarf", "ok-inarf.fits", [&](FitsBuilder& f) {
        f.emptyPrimary().table("SPECRESP", {{"ENERG_LO", "1E", {0.1, 0.5, 1, 2, 5}},
                                            {"ENERG_HI", "1E", {0.5, 1, 2, 5, 10}},
                                            {"SPECRESP", "1E", {20, 150, 130, 60, 8}, {}, "cm**2"}});
    });
    fitsSeed("vignetting", "ok-vig.fits", [&](FitsBuilder& f) {
        f.emptyPrimary().table("VIG_COEF", {{"PAR0", "1D", {1.0e-4}}, {"PAR1", "1D", {0.9999}}, {"PAR2", "1D", {2.0e-4}}});
    });
    fitsSeed("vignetting", "ok-vig-rows.fits", [&](FitsBuilder& f) {
        // Two rows per coefficient column, against the single row in ok-vig.fits.
        f.emptyPrimary().table("VIG_COEF", {{"PAR0", "1E", {1.0e-4, 2}}, {"PAR1", "1E", {1, 3}}, {"PAR2", "1E", {0, 4}}});
    });
    fitsSeed("psf", "ok-psf.fits", [&](FitsBuilder& f) {
        f.emptyPrimary().table("PSF_COEF", {{"COEF0", "1D", {1, 5, 1.5, 0.2, 1, 2}},
                                            {"COEF1", "1D", {0, 0.01, 0, 0, 0.02, 0}},
                                            {"COEF2", "1D", {0, -0.1, 0.01, 0, 0, 0}},
                                            {"COEF3", "1D", {0, 0, 0, 0, 0, 0.001}}});
    });
}

// Calibration-index seeds for the caldb target; codes[i] and files[i] are paired by position
// across the six rows.
void caldbIndexes() {
    const std::vector<std::string> codes = {"RESPMAT", "EFFAREA", "FTRANS", "SPECRESP", "VIG", "PSF"};
    const std::vector<std::string> files = {"rmf.fits", "mirror.fits", "filter.fits", "inarf.fits", "vig.fits", "psf.fits"};
    fitsSeed("caldb", "ok-index.fits", [&](FitsBuilder& f) {
        // All six rows share one directory and one reference time; fail-index-later-only.fits
        // differs only in that time.
        f.emptyPrimary().table("CIF", {{"CAL_DIR", "70A", {}, std::vector<std::string>(6, "data/velkanor/zor/bcf")},
                                       {"CAL_FILE", "40A", {}, files},
                                       {"CAL_CNAM", "20A", {}, codes},
                                       {"REF_TIME", "1D", std::vector<double>(6, 57000.0)}});
    });
    // Lower-case names, a superseded row and a later one for the same code;
    // the other codes find no file.
    fitsSeed("caldb", "fail-index-quality.fits", [&](FitsBuilder& f) {
        // Only three rows, all for one code, with lower-case column names; CAL_QUAL marks the
        // middle row with a nonzero value.
        f.emptyPrimary().table("CIF", {{"cal_dir", "20A", {}, {"bcf", "bcf", "bcf"}},
                                       {"cal_file", "12A", {}, {"vig1.fits", "vig2.fits", "vig3.fits"}},
                                       {"cal_cnam", "8A", {}, {"vig", "VIG", "VIG"}},
                                       {"ref_time", "1D", {57000, 57400, 58000}},
                                       {"CAL_QUAL", "1I", {0, 5, 0}}});
    });
    // Every file later than the observation.
    fitsSeed("caldb", "fail-index-later-only.fits", [&](FitsBuilder& f) {
        f.emptyPrimary().table("CIF", {{"CAL_DIR", "70A", {}, std::vector<std::string>(6, "data/velkanor/zor/bcf")},
                                       {"CAL_FILE", "40A", {}, files},
                                       {"CAL_CNAM", "20A", {}, codes},
                                       {"REF_TIME", "1D", std::vector<double>(6, 58000.0)}});
    });
    // A valid one-row index whose NAXIS2 is then rewritten to claim a billion rows.
    damagedSeed("caldb", "fail-index-rows-beyond-the-file.fits", [&](FitsBuilder& f) {
        f.emptyPrimary().table("CIF", {{"CAL_DIR", "70A", {}, {"bcf"}}, {"CAL_FILE", "40A", {}, {"vig.fits"}},
                                       {"CAL_CNAM", "20A", {}, {"VIG"}}, {"REF_TIME", "1D", {57000.0}}});
    }, {{"NAXIS2", "1000000000"}});
}

// Standard input at the position prompts.
void positions() {
    // Seeds for standard input at the position prompts; ok-signs-points-exponents.txt has a
    // leading blank line, a tab and no final newline.
    const std::pair<const char*, const char*> inputs[] = {
        {"ok-two-numbers.txt", "597 686\n"},
        {"ok-signs-points-exponents.txt", "\n+597.0\n\t6.86e2"},
        {"fail-letters-after.txt", "400abc\n"},
        {"fail-hexadecimal.txt", "597 0x2AE\n"},
        {"fail-one-number.txt", "597\n"},
        {"fail-too-large.txt", "1e30 5\n"},
    };
    // Written without any FITS wrapping, just the raw text.
    for (const auto& [name, text] : inputs) writeSeed("position", name, text);
}

// Images whose celestial WCS is read.
void skyImages() {
    // A TAN projection in equatorial axes with a PC rotation matrix and CDELT scales.
    const std::vector<Keyword> tan = {{"CTYPE1", std::string("RA---TAN")}, {"CTYPE2", std::string("DEC--TAN")},
                                      {"CRVAL1", 150.1163},                {"CRVAL2", 2.2058},
                                      {"CRPIX1", 500.5},                   {"CRPIX2", 500.5},
                                      {"CDELT1", -0.001145},               {"CDELT2", 0.001145},
                                      {"PC1_1", 0.8660254},                {"PC1_2", 0.5},
                                      {"PC2_1", -0.5},                     {"PC2_2", 0.8660254}};
    // A SIN projection in galactic axes using a CD matrix in place of PC and CDELT.
    const std::vector<Keyword> sin = {{"CTYPE1", std::string("GLON-SIN")}, {"CTYPE2", std::string("GLAT-SIN")},
                                      {"CRVAL1", 236.3},                   {"CRVAL2", 42.0},
                                      {"CRPIX1", 3.0},                     {"CRPIX2", 2.0},
                                      {"CD1_1", -0.002},                   {"CD1_2", 0.0005},
                                      {"CD2_1", 0.0005},                   {"CD2_2", 0.002}};
    // Primary axes are plain X/Y, so a celestial WCS exists only under the alternate letter A.
    std::vector<Keyword> alternate = {{"CTYPE1", std::string("X")}, {"CTYPE2", std::string("Y")}};
    // Each TAN keyword is copied with A appended to its name, e.g. CRVAL1 becomes CRVAL1A.
    for (const Keyword& k : tan) alternate.push_back({k.name + "A", k.value});
    const std::vector<double> pixels(4, 1.0);
    fitsSeed("wcs", "ok-tan-pc.fits", [&](FitsBuilder& f) { f.image(2, 2, pixels, tan); });
    fitsSeed("wcs", "ok-sin-cd-galactic.fits", [&](FitsBuilder& f) { f.image(2, 2, pixels, sin); });
    fitsSeed("wcs", "ok-alternate.fits", [&](FitsBuilder& f) { f.image(2, 2, pixels, alternate); });
    fitsSeed("wcs", "fail-physical-only.fits", [&](FitsBuilder& f) {
        f.image(2, 2, pixels, {{"CTYPE1", std::string("X")}, {"CTYPE2", std::string("Y")}});
    });
    // Starts from the valid TAN set and changes only the projection code in both CTYPE values.
    std::vector<Keyword> unknown = tan;
    unknown[0].value = std::string("RA---QQQ");
    unknown[1].value = std::string("DEC--QQQ");
    fitsSeed("wcs", "fail-unknown-projection.fits", [&](FitsBuilder& f) { f.image(2, 2, pixels, unknown); });
    // The valid TAN image is written first, then CRVAL1 is rewritten as a quoted string where a
    // number belongs.
    damagedSeed("wcs", "fail-crval-no-number.fits", [&](FitsBuilder& f) { f.image(2, 2, pixels, tan); },
                {{"CRVAL1", "'abc'"}});
}

}  // namespace

// Exit status is 2 on wrong usage, 1 when any seed fails to write and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " CORPUS-DIR\n";
        return 2;
    }
    // Must be set before the generators run, since writeSeed builds every path from it.
    corpus = argv[1];
    // Each generator writes to its own target folders, so their order does not matter; the first
    // exception stops the run, leaving the seeds already written in place.
    try {
        parameterLines();
        parameterFiles();
        commandLines();
        spectra();
        matrices();
        curves();
        caldbIndexes();
        positions();
        skyImages();
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}

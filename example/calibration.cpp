/*
 * Writes the example's calibration files as FITS: a response file holding a redistribution matrix
 * and its channel bounds, tabulated mirror-area and filter-transmission curves, vignetting and PSF
 * coefficient tables, and an on-axis ARF. Each public writer opens one file, writes an empty
 * primary HDU carrying the synthetic-data notice, adds one or two table extensions filled from a
 * model, and closes the file. Every extension ends with the mission keywords, an OGIP class and,
 * through caldbKeywords, the CALDB keywords from the same Calibration record that the index lists.
 * The values come from the model functions (redistribution, mirrorArea, filterTransmission); this
 * code samples them on energy grids and lays out the columns.
 */
#include "calibration.h"

#include "fits_writer.h"
#include "keywords.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace example {

namespace {

// The keywords a CALDB file carries for its dataset.
void caldbKeywords(FitsWriter& out, const Calibration& cal) {
    // Each key ends in 0001 because every extension holds a single dataset, and only the first
    // boundary slot, CBD1, is used.
    out.text("CCLS0001", cal.calClass, "Dataset is a calibration file");
    out.text("CDTP0001", "DATA", "Calibration file contains data");
    out.text("CCNM0001", cal.codeName, "Type of calibration data");
    out.text("CBD10001", cal.boundary, "Parameter boundary");
    out.text("CVSD0001", isoDate(cal.validFrom), "UTC date when file should first be used");
    out.text("CVST0001", "00:00:00", "UTC time when file should first be used");
    out.text("CDES0001", cal.description, "Description");
}

void writeMatrix(FitsWriter& out, const ResponseModel& model, const Calibration& cal) {
    // gridEdges is read as giving one more edge than bins: bin i spans edges[i] to edges[i+1] and
    // is sampled at its centre.
    const std::vector<double> edges = gridEdges(kEnergyBins, kGridStart, kGridStep);
    std::vector<MatrixRow> rows;
    // widest sets the maximum length of the variable-length MATRIX column, and elements feeds
    // NUMELT; rows of 5, 9 and 7 values give PE(9) and NUMELT 21.
    std::size_t widest = 0;
    long elements = 0;
    for (long i = 0; i < kEnergyBins; ++i) {
        const double e = 0.5 * (edges[static_cast<std::size_t>(i)] + edges[static_cast<std::size_t>(i) + 1]);
        rows.push_back(redistribution(model, e));
        widest = std::max(widest, rows.back().values.size());
        elements += static_cast<long>(rows.back().values.size());
    }
    const std::string matrixForm = "PE(" + std::to_string(widest) + ")";
    out.emptyTable("MATRIX", {{"ENERG_LO", "1E", "keV"},
                              {"ENERG_HI", "1E", "keV"},
                              {"N_GRP", "1I", ""},
                              {"F_CHAN", "1J", ""},
                              {"N_CHAN", "1J", ""},
                              {"MATRIX", matrixForm, ""}});
    out.column(1, std::vector<double>(edges.begin(), edges.end() - 1));
    out.column(2, std::vector<double>(edges.begin() + 1, edges.end()));
    // Every row is a single channel group, so N_GRP is 1 throughout and NUMGRP equals the number
    // of rows.
    std::vector<double> groups(rows.size(), 1.0), first, count;
    for (const MatrixRow& row : rows) {
        first.push_back(static_cast<double>(row.firstChannel));
        count.push_back(static_cast<double>(row.values.size()));
    }
    out.column(3, groups);
    out.column(4, first);
    out.column(5, count);
    // Row numbers are 1-based, and each cell holds that row's values starting at its F_CHAN.
    for (std::size_t i = 0; i < rows.size(); ++i) out.cell(6, static_cast<long>(i) + 1, rows[i].values);
    missionKeywords(out);
    out.text("FILTER", "NONE", "Filter");
    ogipClass(out, "RESPONSE", "RSP_MATRIX", "1.3.0");
    out.text("HDUCLAS3", "REDIST", "Photon redistribution matrix only");
    out.text("CHANTYPE", "PI", "Channel type");
    out.integer("DETCHANS", kChannels, "Total number of detector channels");
    // TLMIN4 and TLMAX4 give the channel range of column 4, F_CHAN: 0 to kChannels - 1.
    out.integer("TLMIN4", 0, "First channel in the response");
    out.integer("TLMAX4", kChannels - 1, "Last channel in the response");
    out.real("LO_THRES", kMatrixThreshold, "Lower threshold of the stored elements");
    out.integer("NUMGRP", static_cast<long>(rows.size()), "Total number of channel groups");
    out.integer("NUMELT", elements, "Total number of response elements");
    out.real("READNOIS", model.readNoise, "[electron] read noise of the line model");
    caldbKeywords(out, cal);
}

void writeChannelBounds(FitsWriter& out, const Calibration& cal) {
    out.emptyTable("EBOUNDS", {{"CHANNEL", "1J", ""}, {"E_MIN", "1E", "keV"}, {"E_MAX", "1E", "keV"}});
    std::vector<double> channel, lo, hi;
    // Channels start at 0 keV and all have the same width, so channel c covers c to c + 1 times
    // kChannelWidth; at a width of 0.01 keV, channel 3 spans 0.03 to 0.04 keV.
    for (long c = 0; c < kChannels; ++c) {
        channel.push_back(static_cast<double>(c));
        lo.push_back(c * kChannelWidth);
        hi.push_back((c + 1) * kChannelWidth);
    }
    out.column(1, channel);
    out.column(2, lo);
    out.column(3, hi);
    missionKeywords(out);
    out.text("FILTER", "NONE", "Filter");
    ogipClass(out, "RESPONSE", "EBOUNDS", "1.2.0");
    out.text("CHANTYPE", "PI", "Channel type");
    out.integer("DETCHANS", kChannels, "Total number of detector channels");
    caldbKeywords(out, cal);
}

// Energies (eV) of a tabulated curve: every 10 eV from 100 eV to 10 keV, plus a
// point just below each edge so that interpolation keeps the edge sharp.
std::vector<double> curveEnergies(const std::vector<double>& edgesKeV) {
    std::vector<double> energies;
    // The loop gives 991 points before any edge is added.
    for (int e = 100; e <= 10000; e += 10) energies.push_back(e);
    for (double edge : edgesKeV) {
        // The point 0.05 eV below each edge holds the value from before the step; an edge at 1.5
        // keV adds 1499.95 and 1500.
        energies.push_back(edge * 1000.0 - 0.05);
        energies.push_back(edge * 1000.0);
    }
    std::sort(energies.begin(), energies.end());
    // unique drops only exact repeats, which the sort has made adjacent, such as 1500 when an edge
    // falls on the 10 eV grid.
    energies.erase(std::unique(energies.begin(), energies.end()), energies.end());
    return energies;
}

template <typename Curve>
void writeCurve(const std::string& path, const Calibration& cal, const char* valueColumn,
                const char* unit, const std::vector<double>& edgesKeV, Curve curve,
                const std::string& what) {
    const std::vector<double> energies = curveEnergies(edgesKeV);
    std::vector<double> values;
    // Energies are tabulated in eV, but the model takes keV.
    for (double e : energies) values.push_back(curve(e / 1000.0));
    FitsWriter out(path);
    out.emptyPrimary();
    sayItIsSynthetic(out, {what});
    out.emptyTable(cal.extension, {{"ENERGY", "1E", "eV"}, {valueColumn, "1E", unit}});
    out.column(1, energies);
    out.column(2, values);
    missionKeywords(out);
    // Only the filter transmission is tied to the filter; the mirror curve gets FILTER NONE and
    // the EFF_AREA class.
    out.text("FILTER", cal.codeName == "FTRANS" ? kFilter : "NONE", "Filter");
    ogipClass(out, "RESPONSE", cal.codeName == "FTRANS" ? "FTRANS" : "EFF_AREA", "1.0.0");
    caldbKeywords(out, cal);
    out.close();
}

}  // namespace

// Writes MATRIX first and EBOUNDS second, which matches the extension number 2 that writeCaldb
// gives the EBOUNDS record.
void writeResponse(const std::string& path, const ResponseModel& model, const Calibration& matrixCal,
                   const Calibration& eboundsCal) {
    FitsWriter out(path);
    out.emptyPrimary();
    sayItIsSynthetic(out, {"Redistribution matrix: Gaussian lines of silicon CCD width."});
    writeMatrix(out, model, matrixCal);
    writeChannelBounds(out, eboundsCal);
    out.close();
}

void writeMirrorArea(const std::string& path, const Calibration& cal, const MirrorModel& model) {
    // The curve gets sharp steps at kGoldM5 and kGoldM3.
    writeCurve(path, cal, "AREA", "cm**2", {kGoldM5, kGoldM3},
               [&](double e) { return mirrorArea(model, e); }, "Mirror on-axis effective area.");
}

void writeFilterTransmission(const std::string& path, const Calibration& cal, const FilterModel& model) {
    // The curve gets sharp steps at the energies of kCarbonK, kOxygenK and kAluminiumK.
    writeCurve(path, cal, "TRANSMIS", "", {kCarbonK.energy, kOxygenK.energy, kAluminiumK.energy},
               [&](double e) { return filterTransmission(model, e); }, "Filter transmission.");
}

void writeVignetting(const std::string& path, const Calibration& cal, const VignettingModel& model) {
    FitsWriter out(path);
    out.emptyPrimary();
    sayItIsSynthetic(out, {"Vignetting: factor = 1 - theta^2 (PAR1^(E/eV) PAR0 + PAR2),",
                           "theta in arcmin."});
    out.emptyTable("VIG_COEF", {{"PAR0", "1D", "arcmin**(-2)"}, {"PAR1", "1D", ""}, {"PAR2", "1D", "arcmin**(-2)"}});
    // Each column holds a single row: the model's one set of coefficients.
    out.column(1, std::vector<double>{model.par0});
    out.column(2, std::vector<double>{model.par1});
    out.column(3, std::vector<double>{model.par2});
    missionKeywords(out);
    ogipClass(out, "RESPONSE", "VIGNET", "1.0.0");
    caldbKeywords(out, cal);
    out.close();
}

void writePsf(const std::string& path, const Calibration& cal, const PsfModel& model) {
    FitsWriter out(path);
    out.emptyPrimary();
    sayItIsSynthetic(out, {"PSF: two King profiles, each parameter p = COEF0 + COEF1 theta",
                           "+ COEF2 E + COEF3 E theta (theta in arcmin, E in keV); rows N1, RC1,",
                           "BETA1, N2, RC2, BETA2; core radii in sky pixels."});
    out.emptyTable("PSF_COEF",
                   {{"COEF0", "1D", ""}, {"COEF1", "1D", ""}, {"COEF2", "1D", ""}, {"COEF3", "1D", ""}, {"PARAM", "8A", ""}});
    // model.coef holds one row of four coefficients per parameter. This loop transposes it so that
    // column k+1 carries coefficient k of every parameter, and PARAM labels the rows by position.
    for (int k = 0; k < 4; ++k) {
        std::vector<double> values;
        for (const auto& row : model.coef) values.push_back(row[static_cast<std::size_t>(k)]);
        out.column(k + 1, values);
    }
    out.column(5, std::vector<std::string>(kPsfParameterNames.begin(), kPsfParameterNames.end()));
    missionKeywords(out);
    ogipClass(out, "RESPONSE", "PSF", "1.0.0");
    caldbKeywords(out, cal);
    out.close();
}

void writeInputArf(const std::string& path, const Calibration& cal, const MirrorModel& mirror,
                   const FilterModel& filter) {
    const std::vector<double> edges = gridEdges(kArfBins, kGridStart, kArfStep);
    std::vector<double> area;
    // Samples at bin centres. Written as i + 1 < size, an empty edge list gives no bins instead of
    // wrapping.
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        const double e = 0.5 * (edges[i] + edges[i + 1]);
        // The on-axis ARF is the mirror area times the filter transmission, with no vignetting or
        // PSF term.
        area.push_back(mirrorArea(mirror, e) * filterTransmission(filter, e));
    }
    FitsWriter out(path);
    out.emptyPrimary();
    sayItIsSynthetic(out, {"On-axis ancillary response: mirror area times filter transmission."});
    out.emptyTable("SPECRESP", {{"ENERG_LO", "1E", "keV"}, {"ENERG_HI", "1E", "keV"}, {"SPECRESP", "1E", "cm**2"}});
    out.column(1, std::vector<double>(edges.begin(), edges.end() - 1));
    out.column(2, std::vector<double>(edges.begin() + 1, edges.end()));
    out.column(3, area);
    missionKeywords(out);
    out.text("FILTER", kFilter, "Filter");
    ogipClass(out, "RESPONSE", "SPECRESP", "1.1.0");
    caldbKeywords(out, cal);
    out.close();
}

}  // namespace example

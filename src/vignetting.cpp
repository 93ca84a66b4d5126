// Vignetting: the drop of the effective area at the source's off-axis angle.
#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "cal_table_reader.h"
#include "extended_steps.h"
#include "vignetting.h"
#include "report.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Reads the law's coefficients and forms its energy term at every bin, then
// has `apply` fill vig_corr from them.
template <class Apply>
int withLawTerms(Apply apply) {
    const CalTable table{"calculateVigCorr",
                         mkarf_param.vigfile,
                         "VIG",
                         "VIG File --> ",
                         "reading vignetting file: ",
                         true,
                         {"VIG_COEF"},
                         "Error Getting Total Number of Rows in ",
                         "No. of Records in vignetting File --> ",
                         Chatter::Progress,
                         {{"PAR0", " Column Name in ", "PAR0", " Column No. "},
                          {"PAR1", " Column Name in ", "PAR1", " Column No. "},
                          {"PAR2", " Column Name in ", "PAR2", " Column No. "}}};
    CalTableReader reader(table);
    if (reader.open() != 0) return 1;
    // Only the first row holds coefficients; an empty table fails on it.
    std::vector<double> par0, par1, par2;
    if (reader.read(1, {&par0, &par1, &par2}) != 0) return 1;

    if (chatterAllows(Chatter::Progress)) {
        log4cpp::Category& log = log4cpp::Category::getInstance(kTaskCategory);
        logLine(log, log4cpp::Priority::INFO, "calculateVigCorr", concat("PAR0: ", par0[0]));
        logLine(log, log4cpp::Priority::INFO, "calculateVigCorr", concat("PAR1: ", par1[0]));
        logLine(log, log4cpp::Priority::INFO, "calculateVigCorr", concat("PAR2: ", par2[0]));
    }

    MkarfGlobal& g = mkarf_global;
    // The energy term of the law at every bin; the law takes the energy in eV.
    std::vector<double> terms(g.energy.size());
    for (std::size_t k = 0; k < g.energy.size(); ++k)
        terms[k] = std::pow(par1[0], 1000.0 * g.energy[k]) * par0[0] + par2[0];
    // 1 - theta^2 g reaches 0 at theta = 1 / sqrt(g); at every energy only
    // when every g is positive.
    g.vig_zero_angle = 0.0;
    for (double term : terms)
        g.vig_zero_angle = term > 0.0 ? std::max(g.vig_zero_angle, 1.0 / std::sqrt(term))
                                      : std::numeric_limits<double>::infinity();
    auto noFactor = [&](std::size_t k) {
        return reader.fail(concat("Coefficients PAR0 ", par0[0], ", PAR1 ", par1[0], ", PAR2 ", par2[0], " of ",
                                  reader.fileName(), " File give no finite vignetting factor at ", g.energy[k],
                                  " keV"));
    };

    if (apply(terms, noFactor) != 0) return 1;
    return reader.close();
}

}  // namespace

int calculateVigCorr() {
    return withLawTerms([](const std::vector<double>& terms, auto noFactor) {
        MkarfGlobal& g = mkarf_global;
        const double theta = g.offset_arcmin;
        g.vig_angle = theta;
        g.vig_corr.resize(g.energy.size());
        for (std::size_t k = 0; k < g.energy.size(); ++k) {
            const double factor = 1.0 - (theta * theta) * terms[k];
            // Finite coefficients can still overflow the law (0 x inf on axis); a
            // factor of minus infinity is raised to 0 like any negative one.
            if (std::isnan(factor) || factor == std::numeric_limits<double>::infinity()) return noFactor(k);
            g.vig_corr[k] = factor < 0.0 ? 0.0 : factor;
        }
        return 0;
    });
}

int calculateExtendedVigCorr() {
    return withLawTerms([](const std::vector<double>& terms, auto noFactor) {
        for (std::size_t k = 0; k < terms.size(); ++k)
            if (!std::isfinite(terms[k])) return noFactor(k);
        if (extendedVigCorr(terms) != 0) return 1;
        for (std::size_t k = 0; k < terms.size(); ++k)
            if (!std::isfinite(mkarf_global.vig_corr[k])) return noFactor(k);
        return 0;
    });
}

// zormkarf-example: writes the bundled example of zormkarf, a synthetic
// observation with the ZOR camera of VELKANOR and the CALDB tree that goes with it.
//
//   zormkarf-example OUT
//
// writes OUT/spectrum.pha, OUT/spectrum_isodates.pha (a later pointing, its
// dates in the combined form), OUT/expmap.fits, OUT/expmap_gaps.fits (with a bad
// column and a chip gap), OUT/caldb/velkanor/zor/caldb.indx and
// the calibration files it lists under OUT/caldb/data/velkanor/zor/. Every number
// is made up (example/README.md says how); the output is byte for byte the same on
// every run.

#include "caldb_index.h"
#include "observation.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc != 2 || argv[1][0] == '\0') {
        std::cerr << "usage: zormkarf-example OUT\n"
                     "writes the synthetic example observation and its CALDB tree into OUT\n";
        return 2;
    }
    try {
        const fs::path out = argv[1];
        fs::create_directories(out);
        std::vector<std::string> written;
        written.push_back((out / "spectrum.pha").string());
        example::writeSpectrum(written.back());
        written.push_back((out / "spectrum_isodates.pha").string());
        example::writeSpectrum(written.back(), example::kLaterObservation, example::DateForm::Combined);
        written.push_back((out / "expmap.fits").string());
        example::writeExposureMap(written.back());
        written.push_back((out / "expmap_gaps.fits").string());
        example::writeExposureMapWithGaps(written.back());
        for (const std::string& path : example::writeCaldb(out / "caldb")) written.push_back(path);
        for (const std::string& path : written) std::cout << "wrote " << path << '\n';
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "zormkarf-example: " << error.what() << '\n';
        return 1;
    }
}

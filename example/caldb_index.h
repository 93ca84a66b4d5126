// The CALDB tree of the example: every version of every calibration file, and
// the index that lists them.
#ifndef ZOR_EXAMPLE_CALDB_INDEX_H
#define ZOR_EXAMPLE_CALDB_INDEX_H

#include <filesystem>
#include <string>
#include <vector>

namespace example {

// Writes the calibration files under root/data/velkanor/zor/ and the index
// root/velkanor/zor/caldb.indx; returns the paths written, the index last.
std::vector<std::string> writeCaldb(const std::filesystem::path& root);

}  // namespace example

#endif

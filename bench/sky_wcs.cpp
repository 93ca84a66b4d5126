// zormkarf-bench-wcs: Google Benchmark cases of the map from a 1000 x 1000
// region map's pixels to a weight image's pixels (sky_wcs.h).
//
// Cases:
//   exactPerPixel     every pixel through both WCS (batched by rows): what
//                     the lattice saves
//   latticeBuild      the lattice map of the box (its exact transforms)
//   latticeRows       the map's positions of every pixel, row by row
//   affineRows        the same for two images projected about one point
//                     (built once; its positions are exact)
// The pair: a TAN map of 4.122" pixels, and a TAN image of 2.5" pixels
// rotated by 30 degrees about a point 0.4 degrees away.
#include "fits_writer.h"
#include "sky_wcs.h"

#include <benchmark/benchmark.h>
#include <fitsio.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr long kSize = 1000;

std::vector<Keyword> tanKeywords(double ra, double dec, double crpix, double arcsec, double crota2) {
    return {{"CTYPE1", std::string("RA---TAN")}, {"CTYPE2", std::string("DEC--TAN")},
            {"CRVAL1", ra},                      {"CRVAL2", dec},
            {"CRPIX1", crpix},                   {"CRPIX2", crpix},
            {"CDELT1", -arcsec / 3600},          {"CDELT2", arcsec / 3600},
            {"CROTA2", crota2}};
}

SkyWcs wcsOf(const std::vector<Keyword>& keywords) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("zormkarf-bench-wcs-" + std::to_string(::getpid()) + ".fits")).string();
    FitsWriter(path).image(1, 1, {0.0}, keywords).close();
    fitsfile* raw = nullptr;
    int status = 0;
    if (ffopen(&raw, path.c_str(), READONLY, &status) != 0) throw std::runtime_error("cannot open " + path);
    FitsFile file(raw);
    SkyWcs wcs;
    std::string why;
    const bool read = SkyWcs::read(file.get(), wcs, why);
    std::filesystem::remove(path);
    if (!read) throw std::runtime_error(why);
    return wcs;
}

struct Pair {
    SkyWcs map = wcsOf(tanKeywords(150.1163, 2.2058, 500.5, 4.122, 0.0));
    SkyWcs image = wcsOf(tanKeywords(150.5, 1.9, 700.0, 2.5, 30.0));
    SkyWcs sameCentre = wcsOf(tanKeywords(150.1163, 2.2058, 1200.0, 2.5, 30.0));
};

const Pair& pair() {
    static const Pair kPair;
    return kPair;
}

const PixelBox kBox{1, 1, kSize, kSize};

void exactPerPixel(benchmark::State& state) {
    std::vector<PixelPosition> pixels(kSize), positions;
    std::vector<SkyPosition> sky;
    std::vector<bool> ok;
    for (auto _ : state) {
        for (long y = 1; y <= kSize; ++y) {
            for (long x = 1; x <= kSize; ++x)
                pixels[static_cast<std::size_t>(x - 1)] = {static_cast<double>(x), static_cast<double>(y)};
            pair().map.toWorld(pixels, sky, ok);
            pair().image.toPixel(sky, positions, ok);
            benchmark::DoNotOptimize(positions.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void latticeBuild(benchmark::State& state) {
    PixelMap map;
    std::string why;
    for (auto _ : state) {
        if (!PixelMap::build(pair().map, pair().image, kBox, map, why)) state.SkipWithError(why.c_str());
        benchmark::DoNotOptimize(&map);
    }
    state.counters["exactTransforms"] = static_cast<double>(map.exactTransforms());
}

void rows(benchmark::State& state, const SkyWcs& image) {
    PixelMap map;
    std::string why;
    if (!PixelMap::build(pair().map, image, kBox, map, why)) state.SkipWithError(why.c_str());
    std::vector<PixelPosition> positions;
    for (auto _ : state) {
        for (long y = 1; y <= kSize; ++y) {
            map.row(y, positions);
            benchmark::DoNotOptimize(positions.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void latticeRows(benchmark::State& state) { rows(state, pair().image); }
void affineRows(benchmark::State& state) { rows(state, pair().sameCentre); }

BENCHMARK(exactPerPixel)->Unit(benchmark::kMillisecond);
BENCHMARK(latticeBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(latticeRows)->Unit(benchmark::kMillisecond);
BENCHMARK(affineRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// A fixed pseudo-random sequence (splitmix64), the same on every run.
#ifndef ZOR_EXAMPLE_SEQUENCE_H
#define ZOR_EXAMPLE_SEQUENCE_H

#include <cstdint>

namespace example {

class Sequence {
public:
    explicit Sequence(std::uint64_t seed) : state_(seed) {}
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    // A Poisson deviate; a normal one rounded, from a mean of 50 up.
    long poisson(double mean);

private:
    std::uint64_t next();
    std::uint64_t state_;
};

}  // namespace example

#endif

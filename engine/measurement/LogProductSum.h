#pragma once

// Sum of natural logarithms of many positive values, formed from the logs of
// partial products: one logarithm per eight values instead of one each. The
// running product is renormalised with frexp after every eighth factor, so
// factors anywhere between 1e-30 and 1e30 neither underflow nor overflow.

#include <cmath>

namespace nemro {
namespace measurement_v2 {

class LogProductSum
{
public:
    void add(double positive) noexcept
    {
        product *= positive;
        if (++pending == 8)
            renormalise();
    }

    double value() const noexcept
    {
        return std::log(product) + static_cast<double>(exponent) * 0.69314718055994530942;
    }

private:
    void renormalise() noexcept
    {
        int e = 0;
        product = std::frexp(product, &e);
        exponent += e;
        pending = 0;
    }

    double product = 1.0;
    long exponent = 0;
    int pending = 0;
};

} // namespace measurement_v2
} // namespace nemro

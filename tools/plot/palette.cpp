/*
 * Turns a value into a colour by linear interpolation in a table of eleven stops.
 */
#include "plot/palette.h"

#include <cmath>

namespace koeplot {

Rgb viridis(double v) {
    // The map at 0, 0.1, ..., 1 (#440154 … #FDE725), linear in between.
    static constexpr Rgb kStops[] = {
        {0.267, 0.005, 0.329}, {0.283, 0.141, 0.458}, {0.254, 0.265, 0.530}, {0.207, 0.372, 0.553},
        {0.164, 0.471, 0.558}, {0.128, 0.567, 0.551}, {0.135, 0.659, 0.518}, {0.267, 0.749, 0.441},
        {0.478, 0.821, 0.318}, {0.741, 0.873, 0.150}, {0.993, 0.906, 0.144},
    };
    // Negated so that NaN, which fails every comparison, ends here too.
    if (!(v > 0)) return kStops[0];
    if (v >= 1) return kStops[10];
    const double x = v * 10.0;
    // 0.25 gives k = 2 and t = 0.5, halfway between stops 2 and 3; v below 1 keeps k + 1 inside
    // the table.
    const int k = static_cast<int>(x);
    const double t = x - k;
    const Rgb& a = kStops[k];
    const Rgb& b = kStops[k + 1];
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

}  // namespace koeplot

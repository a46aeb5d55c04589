#pragma once
// Fixed colours of every picture: the Okabe–Ito set for lines and marks, which stays
// distinguishable under the common colour-vision deficiencies, and the viridis map for
// images, whose lightness rises steadily so it reads the same without hue.

namespace koeplot {

struct Rgb {
    double r, g, b;  // 0 .. 1
};

namespace colour {
inline constexpr Rgb kBlack{0.0, 0.0, 0.0};
inline constexpr Rgb kOrange{0.902, 0.624, 0.0};          // #E69F00
inline constexpr Rgb kSkyBlue{0.337, 0.706, 0.914};       // #56B4E9
inline constexpr Rgb kBluishGreen{0.0, 0.620, 0.451};     // #009E73
inline constexpr Rgb kYellow{0.941, 0.894, 0.259};        // #F0E442
inline constexpr Rgb kBlue{0.0, 0.447, 0.698};            // #0072B2
inline constexpr Rgb kVermillion{0.835, 0.369, 0.0};      // #D55E00
inline constexpr Rgb kReddishPurple{0.800, 0.475, 0.655}; // #CC79A7
inline constexpr Rgb kWhite{1.0, 1.0, 1.0};
inline constexpr Rgb kGrid{0.86, 0.86, 0.86};
inline constexpr Rgb kShade{0.95, 0.95, 0.95};
inline constexpr Rgb kText{0.15, 0.15, 0.15};
}  // namespace colour

// Viridis at v in 0 .. 1 (clamped; NaN gives the low end).
Rgb viridis(double v);

}  // namespace koeplot

#pragma once

namespace Vorel {

// CIE 1931 2-degree colour-matching functions with the Judd (1951) and Vos (1978) modification,
// 380 nm to 700 nm in 5 nm steps. The fourth value of each row is always 1.
constexpr int ColourMatchingRows = 65;
constexpr float ColourMatchingFirstNm = 380.0f;
constexpr float ColourMatchingStepNm = 5.0f;

extern const float XYZ_color_matching[ColourMatchingRows][4];

// CIE XYZ to linear sRGB (D65 white). Channels may come out negative or above 1 for colours
// outside the sRGB gamut. Real is the arithmetic: each caller keeps the precision its colours
// were always made with, so that no picture changes.
template <class Real> struct LinearSRGB {
    Real r, g, b;
};
template <class Real> inline LinearSRGB<Real> LinearSRGBFromXYZ(Real x, Real y, Real z) {
    return {Real(3.241) * x - Real(1.5374) * y - Real(0.4986) * z,
            Real(-0.9692) * x + Real(1.876) * y + Real(0.0416) * z,
            Real(0.0556) * x - Real(0.204) * y + Real(1.057) * z};
}

} // namespace Vorel

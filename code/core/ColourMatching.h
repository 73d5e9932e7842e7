#pragma once

namespace Vorel {

// CIE 1931 2-degree colour-matching functions with the Judd (1951) and Vos (1978) modification,
// 380 nm to 700 nm in 5 nm steps. The fourth value of each row is always 1.
constexpr int ColourMatchingRows = 65;
constexpr float ColourMatchingFirstNm = 380.0f;
constexpr float ColourMatchingStepNm = 5.0f;

extern const float XYZ_color_matching[ColourMatchingRows][4];

} // namespace Vorel

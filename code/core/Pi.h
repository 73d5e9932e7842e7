#pragma once

namespace Vorel {

// Pi and the multiples the code uses, each the value of its type nearest the true one, so that
// a mapping written in one file and its inverse written in another round alike.
constexpr double PiDouble = 3.14159265358979323846;
constexpr float Pi = float(PiDouble);
constexpr float HalfPi = float(PiDouble / 2);
constexpr float TwoPi = float(2 * PiDouble);
constexpr float FourPi = float(4 * PiDouble);
constexpr float InvPi = float(1 / PiDouble);
constexpr float InvTwoPi = float(1 / (2 * PiDouble));
constexpr float InvFourPi = float(1 / (4 * PiDouble));
constexpr float DegreesToRadians = float(PiDouble / 180);

} // namespace Vorel

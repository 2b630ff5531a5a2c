// Shared inside the number code: how many decimal places a double still holds.
#pragma once

namespace al_number {

// P(x): 14 for -1 < x < 1, else floor(14.45 - log10 |x|); negative above about
// 2.8e14. Infinities and NaN give a large negative value (no room at all).
int precision_digits(double x);

}  // namespace al_number

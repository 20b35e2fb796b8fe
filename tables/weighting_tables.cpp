// SPDX-License-Identifier: BSD-3-Clause
#include "tables/weighting_tables.h"

namespace mervox {

// The seven-digit decimals of 0.9^i; the last three differ from the nearest
// float to 0.9^i in the last bit, and the bitstream's weighting uses these.
const float weightZeroFactor[10] = {
    0.9f,     0.81f,      0.729f,     0.6561f,    0.59049f,
    0.531441f, 0.4782969f, 0.4304672f, 0.3874205f, 0.3486784f,
};

const float weightPoleFactor[10] = {
    0.5f,     0.25f,     0.125f,     0.0625f,     0.03125f,
    0.015625f, 0.0078125f, 0.00390625f, 0.001953125f, 0.0009765625f,
};

}  // namespace mervox

// SPDX-License-Identifier: BSD-3-Clause
#include "tables/silence_tables.h"

namespace mervox {

// VadThreshold reads neighbouring pairs; its noise floor of 128 takes ten shifts, the last index.
const int32_t vadThrTable[11] = {
    9170, 9170, 9170, 9170, 10289, 11544, 12953, 14533, 16306, 18296, 20529,
};

}  // namespace mervox

// SPDX-License-Identifier: BSD-3-Clause
#include "tables/lpc_tables.h"

namespace mervox {

// Fixed factors that shrink with lag or order, so higher terms are damped more.
const float lagWindow[11] = {
    1.0009765625f, 0.999443f, 0.997775f, 0.995002f, 0.991132f, 0.986178f,
    0.980157f,     0.973088f, 0.964995f, 0.955905f, 0.945847f,
};

// Index i holds 0.994^(i + 1); power 0 has no entry.
const float bwExpand[10] = {
    0.994f,     0.988036f,  0.9821078f, 0.9762151f, 0.9703578f,
    0.9645357f, 0.9587485f, 0.952996f,  0.947278f,  0.9415944f,
};

}  // namespace mervox

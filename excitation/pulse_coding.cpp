// SPDX-License-Identifier: BSD-3-Clause
#include "excitation/pulse_coding.h"

#include "tables/excitation_tables.h"

namespace mervox {

void CodePulses(SubframeParams *sp, const float c[60], const PulseCandidate &cand, int np,
                int32_t lowRate) {
  const int grid = cand.grid;
  int32_t positions = 0;
  int32_t signs = 0;
  if (!lowRate) {
    // Combinatorial number of the occupied slot set: every empty slot before
    // the last pulse adds the count of sets that put a pulse there instead.
    int r = 6 - np;
    int remaining = np;
    for (int s = 0; s < 30 && remaining > 0; s++) {
      const float v = c[2 * s + grid];
      if (v == 0.0f) {
        positions += combTable[r][s];
      } else {
        signs = 2 * signs + (v < 0.0f ? 1 : 0);
        r++;
        remaining--;
      }
    }
  } else {
    // Track 3 goes to the highest bits, track 0 to the lowest.
    for (int t = 3; t >= 0; t--) {
      for (int j = 2 * t + grid; j < 60; j += 8) {
        if (c[j] != 0.0f) {
          positions = 8 * positions + j / 8;
          signs = 2 * signs + (c[j] > 0.0f ? 1 : 0);
          break;
        }
      }
    }
  }
  sp->train = cand.train;
  sp->fcbGainIndex = cand.gainIndex;
  sp->grid = grid;
  sp->signs = signs;
  sp->positions = positions;
}

void DecodePulses(float c[60], const SubframeParams &sp, int np, int32_t lowRate) {
  for (int n = 0; n < 60; n++) c[n] = 0.0f;
  const float g = fcbGainTable[sp.fcbGainIndex];
  if (!lowRate) {
    // Walk the slots as CodePulses did: a code at or above the count of sets
    // that leave this slot empty means the slot is empty.
    int32_t code = sp.positions;
    int r = 6 - np;
    int placed = 0;
    for (int s = 0; s < 30 && placed < np; s++) {
      if (code >= combTable[r][s]) {
        code -= combTable[r][s];
      } else {
        // First pulse in the most significant sign bit; 1 = negative.
        const int32_t neg = (sp.signs >> (np - 1 - placed)) & 1;
        c[2 * s + sp.grid] = neg ? -g : g;
        r++;
        placed++;
      }
    }
  } else {
    for (int t = 0; t < 4; t++) {
      const int32_t j = 8 * ((sp.positions >> (3 * t)) & 7) + 2 * t + sp.grid;
      const int32_t pos = (sp.signs >> t) & 1;  // 1 = positive
      if (j < 60) c[j] = pos ? g : -g;
    }
  }
}

}  // namespace mervox

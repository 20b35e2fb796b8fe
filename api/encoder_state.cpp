// SPDX-License-Identifier: BSD-3-Clause
#include "api/encoder_state.h"

#include <cstring>

#include "tables/lsp_tables.h"

namespace mervox {

// Sets up encoder settings and stream state. ApplyMode writes three settings from its table, and
// ResetEncoderState restores the memories without touching settings, so a stream can restart in
// the same mode.
void ApplyMode(EncoderSettings *set, int16_t mode) {
  // lowRate, searchVariant, useVad per mode.
  static const int32_t kModes[6][3] = {
      {1, 1, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 1, 1},
  };
  if (mode < 0 || mode > 5) return;
  set->lowRate = kModes[mode][0];
  set->searchVariant = kModes[mode][1];
  set->useVad = kModes[mode][2];
}

void DefaultSettings(EncoderSettings *set) {
  set->lowRate = 0;
  set->useHighPass = 1;
  set->useVad = 0;
  set->searchVariant = 1;
  set->vadThrScale = 1.0f;
}

void ResetEncoderState(EncoderState *st) {
  std::memset(&st->mem, 0, sizeof st->mem);
  std::memcpy(st->mem.prevLsp, LspMeanVector, sizeof st->mem.prevLsp);
  std::memset(&st->hist, 0, sizeof st->hist);
  std::memset(&st->analysis, 0, sizeof st->analysis);
  ResetVad(&st->vad);
  ResetComfortNoise(&st->cng);
  ResetToneGuard(&st->toneGuard);
  ResetFarEndModel(&st->farEnd);
}

void StartEncoder(EncoderState *st, EncoderSettings *set, int16_t mode) {
  // The defaults must come first: for mode 9 ApplyMode writes nothing, and lowRate 0,
  // searchVariant 1 and useVad 0 remain, the row of mode 1.
  DefaultSettings(set);
  ApplyMode(set, mode);
  std::memset(st, 0, sizeof *st);
  ResetEncoderState(st);
}

}  // namespace mervox

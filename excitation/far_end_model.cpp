// SPDX-License-Identifier: BSD-3-Clause
#include "excitation/far_end_model.h"

#include <cmath>
#include <cstring>

#include "dsp/frame.h"
#include "excitation/adaptive_cb.h"

namespace mervox {

// The rule, exactly:
//
// State: d[0..144], the modelled far-end difference of the last 145
// excitation samples (oldest first, floats); excEnergy, the held excitation
// energy (float); rising (0 or 1, see step 5); above, the subframes in a row past the engage bound while
// not engaged (integer); engaged (0 or 1). A new stream, and every
// comfort-noise frame (SID or untransmitted: not the encoder's choice, and
// its level falls away freely), sets d all 0, excEnergy 0, above 0 and
// engaged 0.
//
// Update (UpdateFarEndModel), once per subframe of a coded frame, after its
// excitation e[0..59] is complete and limited to 16 bits (LimitExcitation);
// T is the subframe's lag (the half frame's lag plus lagDelta - 1) and row
// the subframe's chosen gain index read as a row of the table that the
// rate and the half frame's lag (fp.lag[k / 2], not T) select, as the
// decoder reads it: the 170-row table at 5.3 kbit/s or for a half-frame lag
// of 58 or more, the 85-row table otherwise (AcbGainRow):
//  1. w[0..144] = d; p = w + 145. If the row index is 0, p[0..59] = 0;
//     otherwise the adaptive-codebook vector of lag T and that row is built
//     on w exactly as for the excitation (BuildAcbVector: for T < 62, p[i] =
//     p[i - T] for i = 0..61-T in increasing order; then for n = 59 down to 0,
//     p[n] = b0 p[n-T-2], then + b1 p[n-T-1], ... + b4 p[n-T+2], each product
//     formed in double from the floats and each partial sum rounded to float).
//  2. For n = 0..59 in order: p[n] = float(p[n] + e[n]) (sum in double), the
//     subframe's own excitation injected as the difference.
//  3. Ed = sum of p[n]^2 and Ee = sum of e[n]^2 over n = 0..59, increasing,
//     each in one double accumulator (products of floats in double).
//  4. Held energy: h = 0.875 * excEnergy, the product of the stored float
//     and 0.875 in double and kept in double (not rounded to float before
//     the comparison); R = Ee if Ee > h, else h, in double; excEnergy =
//     float(R). R keeps the energy of a loud stretch for a while
//     after it (0.58 dB less a subframe), so that the end of a burst, where
//     the difference outlasts the excitation, does not engage the rows.
//  5. Engage and release, with R the double of step 4 (not the stored
//     float(R)) and each product 400 * R, 3 * R, 10 * R in double: if engaged is
//     0, above becomes above + 1 if Ed > 400 * R (26.0 dB) and 0 otherwise;
//     when above reaches 2, engaged becomes 1 and above 0. If engaged is 1
//     and Ed < 3 * R (4.8 dB), engaged becomes 0.
//     In either case, rising becomes 1 if Ed > 10 * R (10 dB) and 0
//     otherwise (the tone guard's periodic tier reads it; a new stream and
//     comfort noise set it 0).
//  6. Cap, with the same double R: if Ed > 1000 * R (30 dB), s =
//     float(sqrt(1000 * R / Ed)) (product, quotient and square root in
//     double, correctly rounded) and every w[i], i = 60..204, becomes
//     float(w[i] * s). (R = 0 gives s = 0.) Ed, rising and engaged are those
//     of step 5, before the cap. Only w[60..204] has an effect: step 7
//     keeps nothing else.
//  7. d = w[60..204].
// Steps 3 to 6 see only this subframe's sums: a subframe that engages also
// counts in the rising flag of the same call, and the cap acts on the
// history the next subframe reads, whatever was decided in step 5.
// The damped rows are in force for a subframe when engaged is 1 at its start
// or the tone guard's tone tier is engaged for the frame; the search is the
// one the tone guard uses (the first acbDampedRows85/170 rows, gain at most 0.9). When only
// the guard's periodic tier holds and engaged is 0, the search keeps to the
// looser set, the first acbPeriodicRows85/170 (at most 0.945) instead; engaged takes
// precedence over it.
//
// Why this works: the decoder's excitation differs from the encoder's by its
// rounding, roughly in proportion to the excitation; that difference runs
// through the same pitch loop, d' = P(d) + e. While the loop is stable the
// ratio settles: over the codec2 speech recordings it passes 23 dB in 2.1 %
// of the subframes (runs of up to 38), 26 dB in 0.4 % (runs of up to 12,
// mostly single subframes at the ends of voiced stretches) and never 30 dB.
// Where the chosen rows have a gain of 1 or more at a frequency the
// excitation holds (a held tone at |B| = 1, or a 100 Hz sawtooth switching
// between an undamped row at one lag and damped rows at the next) the ratio
// grows without bound: past 26 dB within 30 to 50 subframes of the start,
// and from there it stays. Two subframes in a row past 26 dB tell the two
// apart; 23 dB engaged on 3.4 % of speech subframes and cost up to 0.26 dB
// of segmental SNR on a file. Over fifteen codec2 recordings 0.8 to 1.4 % of
// the frames end with the model engaged (by mode), nearly all of them in
// the two radio recordings vk5qi (up to 14 frames) and ve9qrp (up to 61, its
// whistle); m2400 up to 9, hts 2, hts2a 1, the other ten none. After a
// runaway loop gives way to voiced speech the model releases within three
// frames. No leak: any decay lets slow growth through.
// The cap keeps the modelled difference within 30 dB of the excitation, so that
// after the damped rows have worked for a few subframes the ratio falls below
// the release bound in good time. The release bound is low (4.8 dB) because a
// loop that is released early grows again within a second; on speech the
// ratio is below it half of the time, so the release still comes soon.
//
// What the model cannot mend: on decaying high-Q notes (plucked, piano-like,
// bells, 440 to 1200 Hz) the far end parts from the reconstruction as the
// note fades, by a difference that stays near the same size while the note
// falls (about 20 to 40 in output samples on a piano-like A4 from -20 dBFS
// down to -50 dBFS) rather than in proportion to it. It lies at the note's
// frequency (89 to 96 % of its energy) with a phase against the
// reconstruction that wanders through the whole circle within two seconds:
// the far end's note rings at a slightly different frequency, and the less
// the excitation renews the note, the further it drifts. (While the note is
// loud the model does engage, and without it the A4 at -20 dBFS agrees by
// 26 dB instead of 32 over its loud frames.) The tail's difference does
// not come from the pitch loop: with the damped rows forced in every
// subframe, the most any bound here could do, the A4's second second in
// mode 2 goes from 13.1 to 13.5 dB of agreement; injecting a fixed-size
// difference into the model (so that it engages sooner on quiet notes)
// changes nothing. Bandwidth expansion of the coded LPC (0.9) with the
// damped rows brings it to 19.7 dB and costs the reconstruction up to 3.7 dB of
// level, so neither is done.
// Where the difference comes from: the far end's integer arithmetic. In the
// A4's failing frames (mode 2, frames 33 to 133) the closest coded LSP pair
// is 2.0 to 9.8 apart and the sharpest pole lies at radius 0.913 to 0.991.
// A float decoder that only rounds its excitation to whole numbers parts
// from the reconstruction of the A4 in mode 0 by 45.2 / 27.2 / 8.9 / 1.8 dB
// per second, the same order as the far end (30.2 / 12.3 / 2.0 / -7.8);
// rounding only its synthesis output costs far less (56.1 / 36.5 / 19.6 /
// 9.2 in mode 2). A pitch loop whose gain is above one half holds an integer
// excitation of +-1 for ever, and the synthesis filter's gain at the note
// lifts it to the 3 to 36 RMS measured (at 5.3 kbit/s about twice as much as
// at 6.3). A second agrees by 30 dB only where its RMS is some 30 times that,
// about -30 dBFS: the notes fall below it within a second, and the A4's last
// second (RMS 3.5) lies under what the far end's 16-bit output alone allows
// (21.8 dB). Tried and not taken (A4 at -20 dBFS, per second, mode 2):
// - the encoder's own excitation rounded to whole numbers: 30.3 / 14.3 /
//   -1.6 / -2.8 (the far end's arithmetic is not that rounding);
// - the unquantised LSPs pushed at least 10 apart before the quantiser:
//   37.2 / 18.6 / 6.4 / -0.6 for 0.2 to 0.3 dB of level, but speech comes as
//   close as 2.6 (hts, mmt1), and the notes' second second (past excitation
//   RMS 2.5 to 9) is not told apart from speech by the excitation either
//   (2.06 and more where speech LSPs are closer than 6, 0.38 closer than 10);
//   held to where speech never goes (closer than 6, past excitation below
//   RMS 1.5) only the last two seconds move: 5.7 / -4.8;
// - gain row 0 wherever the past excitation's RMS is below 2: 24.9 / 10.0 /
//   12.8 / 1.6.

namespace {

constexpr double kEngage = 400.0;
constexpr int32_t kEngageRun = 2;
constexpr double kRelease = 3.0;
constexpr double kCap = 1000.0;
constexpr double kRising = 10.0;

}  // namespace

void ResetFarEndModel(FarEndModelState *fm) {
  std::memset(fm->diff, 0, sizeof fm->diff);
  fm->excEnergy = 0.0f;
  fm->above = 0;
  fm->engaged = 0;
  fm->rising = 0;
}

bool UpdateFarEndModel(FarEndModelState *fm, const float exc[60], int32_t T, const float *row) {
  float w[kFarEndHist + kSubLen];
  std::memcpy(w, fm->diff, sizeof fm->diff);
  float *p = w + kFarEndHist;
  if (row != nullptr)
    BuildAcbVector(p, T, row);
  else
    std::memset(p, 0, sizeof(float) * kSubLen);
  double ed = 0.0, ee = 0.0;
  for (int n = 0; n < kSubLen; n++) {
    p[n] = (float)((double)p[n] + exc[n]);
    ed += (double)p[n] * p[n];
    ee += (double)exc[n] * exc[n];
  }
  // The excitation's energy, held over a fall by 0.58 dB a subframe at most.
  const double held = 0.875 * fm->excEnergy;
  const double ref = ee > held ? ee : held;
  fm->excEnergy = (float)ref;
  fm->rising = ed > kRising * ref ? 1 : 0;
  if (fm->engaged == 0) {
    // Speech passes the bound in single subframes; a runaway loop stays past it.
    fm->above = ed > kEngage * ref ? fm->above + 1 : 0;
    if (fm->above >= kEngageRun) {
      fm->engaged = 1;
      fm->above = 0;
    }
  } else if (ed < kRelease * ref) {
    fm->engaged = 0;
  }
  if (ed > kCap * ref) {
    // Only the part kept as history: w[0..59] is dropped below.
    const float s = (float)std::sqrt(kCap * ref / ed);
    for (int n = kSubLen; n < kFarEndHist + kSubLen; n++) w[n] = (float)((double)w[n] * s);
  }
  std::memcpy(fm->diff, w + kSubLen, sizeof fm->diff);
  return fm->engaged != 0;
}

}  // namespace mervox

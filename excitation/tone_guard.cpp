// SPDX-License-Identifier: BSD-3-Clause
#include "excitation/tone_guard.h"

#include "excitation/tone_guard_kernels.h"

namespace mervox {

// The rule, exactly:
//
// Tone test of a frame (in UpdateToneGuard, its one home), on x = speechHist after the
// high-pass filter (x[0..119] the previous frames, x[120..359] the new input;
// the coded frame x[60..299] and its look-ahead are covered):
//  1. phi(i, j) = sum over n = 4..359, increasing, of x[n-i] * x[n-j], for
//     0 <= i <= j <= 4, each in one double accumulator (products of the float
//     samples formed in double); phi(j, i) = phi(i, j). These sums and
//     everything below stay in double: the residual is a difference of
//     nearly equal sums, and float storage would swamp it.
//  2. If phi(0, 0) is 0 (digital silence), the frame is no tone frame.
//  3. Steady level: with e1 = sum of x[n]^2 over n = 0..179 and e2 the same
//     over n = 180..359 (double accumulators, increasing n), the frame is no
//     tone frame unless e1 * 4 >= e2 and e2 * 4 >= e1. This keeps out the
//     exponential tail that the high-pass filter leaves when the input stops,
//     which an order-1 predictor already predicts exactly.
//  4. A is the 5 x 5 matrix with A[i][j] = phi(i+1, j+1) for i, j < 4,
//     A[i][4] = A[4][i] = phi(0, i+1), A[4][4] = phi(0, 0); then
//     lambda = phi(0, 0) * 2^-30 is added to each of the five diagonal
//     elements (so that exactly periodic inputs, whose matrix is singular,
//     need no special case).
//  5. Gaussian elimination without pivoting on the lower triangle: for
//     k = 0..3, for i = k+1..4 in order, l = A[i][k] / A[k][k], and for
//     j = k+1..i in order, A[i][j] = A[i][j] - l * A[j][k]. (A[j][k], j > k,
//     is not changed during step k.) A[4][4] is then the residual energy e of
//     the best order-4 linear predictor of x[n] from x[n-1..n-4].
//  6. The frame is a tone frame if e * 32768 < phi(0, 0), that is, if the
//     predictor removes more than 45.2 dB of the energy.
// Two sinusoids of any frequencies obey an exact order-4 recursion, so a
// steady single or dual tone passes with a wide margin (a tone at -30 dBFS
// leaves about -64 dB, at -10 dBFS below -84 dB: what is left is the 16-bit
// rounding of the input). Speech never comes near: over the codec2 speech
// recordings no frame passes 34 dB. A tone onset, a phase jump, a tone's
// decay or speech in the look-ahead fails the test for that frame.
//
// Engage and release (UpdateToneGuard), once per frame after the high-pass
// filter, active and inactive frames alike: toneFrames becomes
// min(toneFrames + 1, 2) after a tone frame and 0 after any other frame; the
// guard is engaged for the frame when toneFrames is 2, that is, when this
// frame and the one before both passed. It releases on the first frame that
// fails. A new stream starts with toneFrames 0.
//
// Periodic tier, from the same figures: a frame is a periodic frame if steps
// 2 and 3 let it through and e * 512 < phi(0, 0) (more than 27.1 dB removed;
// 2^9, so the product is exact). After a periodic frame periodicFrames
// becomes min(periodicFrames + 1, 3), and then, if periodicFrames is 3 and
// loopRising is 1 (the far-end model's last coded subframe had Ed > 10 R, see
// far_end_model.cpp; 0 at the start of a stream and after comfort noise),
// periodicEngaged becomes 1. After any other frame periodicFrames and
// periodicEngaged become 0. periodicEngaged is latched: once 1 it stays 1
// through every later periodic frame whatever loopRising says then, and
// only a frame that is not a periodic frame clears it (it is not
// re-evaluated from loopRising each frame).
// The guard runs on every frame, comfort-noise frames (SID and
// untransmitted) included, before the frame is coded: in such a frame it
// reads the far-end model's rising flag as the last coded subframe left it,
// before FrameSilence resets the model (rising 0 from the next frame on).
// Comfort noise does not reset toneFrames, periodicFrames or
// periodicEngaged: they follow the input's frames alone, coded or not.
// The guard is engaged for the frame when toneFrames is 2 (kToneGuardTone,
// or kToneGuardHighTone, below) or, failing that, periodicEngaged is 1
// (kToneGuardPeriodic). A new stream starts with both 0.
// The periodic tier catches steady periodic sounds that the tone test misses, from their
// start, before the far-end model's own bound (26 dB twice) is reached: dual
// tones after G.711, whose quantisation noise holds them near 30 dB, and
// high-pitched vowels whose lowest harmonics dominate (a 400 Hz /u/: 30 dB;
// its loop passes 10 dB in the third frame, and the far end drifted to 12.5
// dB of agreement in the first second). Over the codec2 speech recordings 14
// of 2295 frames pass 27.1 dB, in runs of at most 2, so speech never engages
// it. loopRising keeps out a steady periodic sound whose loop stays quiet (a
// loud noisy burst of nine frames at 44 dB, loop at -14 dB and below).
//
// High tones: when toneFrames is 2, the frame's zero crossings are counted
// over its 240 new samples, c = the number of n = 120..359 with
// (x[n - 1] < 0) != (x[n] < 0) (comparisons of the floats; 0 counts as not
// negative). If c >= 160 (a tone of about 2670 Hz or more: a sinusoid of f
// Hz crosses 2f / 8000 times a sample, 240 * 2 * 2667 / 8000 = 160) the
// guard returns kToneGuardHighTone instead of kToneGuardTone, and the
// search keeps to the periodic tier's rows (gain at most 0.945) rather than
// the damped ones. Up there the 0.9 rows cost a clean 3000 Hz tone at 5.3
// kbit/s 4.6 to 5.8 dB of level (2.4 to 3.1 dB on the 0.945 rows; 2800 Hz
// 1.2 dB, 0.6 dB), while lower down the 0.945 rows let the far end drift (a
// 400 Hz tone at -20 dBFS: 24.7 dB of agreement in mode 2, 32.3 dB on the
// 0.9 rows); 2000 and 2500 Hz keep their level within 1.1 dB either way,
// so the bound sits between 2500 Hz (about 150 crossings) and 2800 Hz
// (about 168), clear of both. A dual tone counts mostly its higher
// component's crossings; no dialling or call-progress tone comes near 160.
//
// While engaged by the tone tier below the high tones (or while the far-end model is engaged,
// whatever the guard does), the adaptive-codebook search scores only the
// first acbDampedRows85 / acbDampedRows170 gain rows (rows 0..35 and
// 0..64: the predictor's gain is at most 0.9 at every frequency). While only
// the periodic tier holds, or the tone tier on a high tone, and the far-end
// model is not engaged, it scores
// the first acbPeriodicRows85 / acbPeriodicRows170 instead (rows
// 0..40 and 0..75: gain at most 0.945), which keeps more of the level of
// high tones (3000 Hz at 5.3 kbit/s); the periodic tier never engages on
// speech or the reference vectors. The order of scoring,
// the tie rules and the refinement are unchanged, the skipped rows simply
// never become the best. A bound of 1 is not enough: it stops the growth,
// but on a held tone the chosen rows then sit at gain 1 at the tone's
// frequency, and a difference between encoder and decoder (a decoder that
// joins late, a lost frame, fixed-point rounding) stays for seconds.

namespace {

constexpr int kOrder = kToneOrder;
constexpr int kHist = kSpeechHistLen;
constexpr int kTonePersist = 2;
constexpr double kToneBound = 32768.0;    // 2^15: 45.2 dB
constexpr double kPeriodicBound = 512.0;  // 2^9: 27.1 dB
constexpr int kPeriodicPersist = 3;        // speech passes in runs of 2 at most
constexpr int32_t kHighToneCrossings = 160;  // of the 240 new samples: about 2670 Hz

}  // namespace

// The level sums e1, e2 and the 15 products sums c[d][i] = phi(i, i + d),
// each in its own order. Returns false as soon as the level check fails.
bool LevelAndSumsPlain(double c[kOrder + 1][kOrder + 1], const float *x) {
  // Level check first: it is cheap and turns some frames away.
  double e1 = 0.0, e2 = 0.0;
  for (int n = 0; n < kHist / 2; n++) {
    e1 += (double)x[n] * x[n];
    e2 += (double)x[n + kHist / 2] * x[n + kHist / 2];
  }
  if (ToneLevelFails(e1, e2)) return false;
  for (int n = kOrder; n < kHist; n++) {
    const double x0 = x[n], x1 = x[n - 1], x2 = x[n - 2], x3 = x[n - 3], x4 = x[n - 4];
    c[0][0] += x0 * x0; c[0][1] += x1 * x1; c[0][2] += x2 * x2; c[0][3] += x3 * x3; c[0][4] += x4 * x4;
    c[1][0] += x0 * x1; c[1][1] += x1 * x2; c[1][2] += x2 * x3; c[1][3] += x3 * x4;
    c[2][0] += x0 * x2; c[2][1] += x1 * x3; c[2][2] += x2 * x4;
    c[3][0] += x0 * x3; c[3][1] += x1 * x4;
    c[4][0] += x0 * x4;
  }
  return true;
}

const ToneGuardKernels kToneGuardPlain = {LevelAndSumsPlain};

void ResetToneGuard(ToneGuardState *tg) {
  tg->toneFrames = 0;
  tg->periodicFrames = 0;
  tg->periodicEngaged = 0;
}

bool ToneResidual(const float speechHist[360], double *residual, double *energyOut) {
  // c[d][i] is phi(i, i + d).
  double c[kOrder + 1][kOrder + 1] = {};
  if (!Active(kToneGuardKernels).levelAndSums(c, speechHist)) return false;
  double phi[kOrder + 1][kOrder + 1];
  for (int i = 0; i <= kOrder; i++)
    for (int j = i; j <= kOrder; j++) {
      phi[i][j] = c[j - i][i];
      phi[j][i] = c[j - i][i];
    }
  const double energy = phi[0][0];
  if (energy == 0.0) return false;

  // Lags 1..4 first, lag 0 last: the last pivot is the residual energy.
  double a[kOrder + 1][kOrder + 1];
  for (int i = 0; i <= kOrder; i++)
    for (int j = 0; j <= kOrder; j++) a[i][j] = phi[(i + 1) % (kOrder + 1)][(j + 1) % (kOrder + 1)];
  const double lambda = energy * (1.0 / 1073741824.0);  // 2^-30
  for (int i = 0; i <= kOrder; i++) a[i][i] += lambda;

  for (int k = 0; k < kOrder; k++)
    for (int i = k + 1; i <= kOrder; i++) {
      const double l = a[i][k] / a[k][k];
      for (int j = k + 1; j <= i; j++) a[i][j] -= l * a[j][k];
    }
  *residual = a[kOrder][kOrder];
  *energyOut = energy;
  return true;
}

int32_t UpdateToneGuard(ToneGuardState *tg, const float speechHist[360], int32_t loopRising) {
  double residual, energy;
  const bool steady = ToneResidual(speechHist, &residual, &energy);
  if (steady && residual * kToneBound < energy) {
    if (tg->toneFrames < kTonePersist) tg->toneFrames++;
  } else {
    tg->toneFrames = 0;
  }
  if (steady && residual * kPeriodicBound < energy) {
    if (tg->periodicFrames < kPeriodicPersist) tg->periodicFrames++;
    // Only a loop that is growing: a steady noisy burst whose loop stays
    // quiet is left as it was.
    if (tg->periodicFrames >= kPeriodicPersist && loopRising != 0) tg->periodicEngaged = 1;
  } else {
    tg->periodicFrames = 0;
    tg->periodicEngaged = 0;
  }
  if (tg->toneFrames >= kTonePersist) {
    int32_t crossings = 0;
    for (int n = 120; n < kHist; n++) crossings += (speechHist[n - 1] < 0.0f) != (speechHist[n] < 0.0f);
    return crossings >= kHighToneCrossings ? kToneGuardHighTone : kToneGuardTone;
  }
  return tg->periodicEngaged != 0 ? kToneGuardPeriodic : kToneGuardOff;
}

}  // namespace mervox

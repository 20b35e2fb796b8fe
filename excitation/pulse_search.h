// SPDX-License-Identifier: BSD-3-Clause
// Greedy pulse search on the two interleaved grids of a subframe.
#pragma once

#include <cstdint>

namespace mervox {

// One candidate set of pulses that share a magnitude (fcbGainTable[gainIndex]).
struct PulseCandidate {
  float score;          // a.d - 1/2 a'Ma; larger is better
  int32_t train;        // 1: scored with the pulse-train (pitch-repeated) response
  int32_t grid;         // 0: even samples, 1: odd samples
  int32_t gainIndex;    // 0..23
  int32_t pulsePos[6];  // grid positions 0..29 (sample 2p + grid); first np valid
  float pulseAmp[6];    // +-fcbGainTable[gainIndex]; first np valid
};

// Correlations of one subframe. Lives on the caller's stack for one subframe;
// the pulse-train pass updates what the ordinary pass left in it. The layouts
// suit the vector kernels: the energy matrix is kept by diagonal, and every
// row is padded to a whole number of vectors.
struct FcbScratch {
  // energy[s][d]: the running sum of diagonal d after its step s, which is the
  // energy matrix entry at positions (29 - d - s, 29 - s) and its mirror:
  //   M[p][q] = sum_{j=0}^{59-2max(p,q)} h[j] h[j+2|p-q|] = energy[29 - max(p,q)][|p-q|].
  // Only s <= 29 - d is meaningful; the other cells are scratch.
  alignas(32) float energy[30][32];
  // lagCorr[29 + d] = M[0][|d|], d = -29..29; zero from index 59 on.
  alignas(32) float lagCorr[64];
  // targetCorr[g][p] = sum_{n=0}^{59-(2p+g)} t[2p+g+n] h[n]; p = 30, 31 are zero.
  alignas(32) float targetCorr[2][32];
};

// The energy matrix entry M[p][q], p, q = 0..29.
inline float PulseEnergy(const FcbScratch &sc, int p, int q) {
  const int hi = p > q ? p : q;
  const int d = p > q ? p - q : q - p;
  return sc.energy[29 - hi][d];
}

// Fills the scratch for response h and target t.
//   sc      out (train 0) / in-out (train 1)
//   target  in  60 samples
//   h       in  60 samples
//   lag     in  train 1 only: h was the previous response repeated at this lag,
//               so sums over its first (lag & ~1) samples are kept from sc
//   train   in  0: from scratch; 1: update after AddPitchRepeat(h, lag, 1)
void PreparePulseCorrelations(FcbScratch *sc, const float target[60], const float h[60],
                              int32_t lag, int32_t train);

// Places pulses 1..np-1 after the first and scores the set.
//   cand         in/out  train, grid, pulsePos[0] set on entry; gainIndex,
//                        pulseAmp, pulsePos[1..np-1] and score written
//   targetCorr   in      the candidate grid's backward-filtered target, 32
//                        values (the last two zero), 16-byte aligned
//   sc           in      energies and lagCorr of the subframe
//   gainIndex    in      0..23
//   np           in      number of pulses, 4..6
//   lowRate      in      1: one pulse per track (p mod 4)
void PlacePulses(PulseCandidate *cand, const float targetCorr[32], const FcbScratch &sc,
                 int32_t gainIndex, int np, int32_t lowRate);

// One search pass over both grids; replaces *best with any strictly better set.
//   best           in/out
//   sc             in/out  see PreparePulseCorrelations
//   target, h      in      60 samples each
//   np             in      4 (5.3 kbit/s), 5 or 6
//   lowRate        in      1: 5.3 kbit/s
//   lag            in      pulse-train lag (train 1 only)
//   train          in      0: ordinary pass; 1: pulse-train pass after the ordinary one
//   searchVariant  in      6.3 kbit/s: 1 tries one more gain level upward
void SearchPulses(PulseCandidate *best, FcbScratch *sc, const float target[60],
                  const float h[60], int np, int32_t lowRate, int32_t lag, int32_t train,
                  int32_t searchVariant);

}  // namespace mervox

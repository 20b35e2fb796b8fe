// The encoder's settings and state. The exported entry points own one
// process-wide instance of each; every stage receives what it works on as
// arguments, so several encoders can coexist.
#pragma once

#include <cstdint>

#include "excitation/tone_guard.h"

namespace mervox {

enum {
  kFrameLen = 240,      // samples per frame
  kSubLen = 60,         // samples per subframe
  kLpcOrder = 10,
  kSpeechHistLen = 360, // 120 history + 240 new input
  kHistLen = 385,       // 145 history + 240 current frame
  kHistOffset = 145,    // first sample of the coded frame in the 385-sample histories
  kMaxBytes = 24,
};

struct EncoderSettings {
  int32_t lowRate;        // 1: 5.3 kbit/s frames; 0: 6.3 kbit/s
  int32_t useHighPass;    // always 1
  int32_t useVad;         // 1: silence compression
  int32_t searchVariant;  // 1: fast searches; 0: thorough
  float vadThrScale;      // factor on the speech detector's threshold
};

struct EncoderState {
  float hpfPrevIn;           // last raw input sample (high-pass input memory)
  int16_t sineDet;           // tone detector register; negative while it fires
  float prevLsp[10];         // decoded LSP vector of the previous frame
  float synMem[10];          // last ten synthesis outputs, oldest first
  float speechHist[kSpeechHistLen];  // high-passed speech, 120 history + 240 new
  float wspHist[kHistLen];   // formant-weighted speech
  float wsynHist[kHistLen];  // weighted synthesis (the decoder's output, weighted)
  float excHist[kHistLen];   // excitation
  int32_t vadHang;           // hangover frames still forced active
  int32_t vadCnt;            // recent raw-active frames, 0..3
  int32_t vadAdapt;          // 0..6; the noise level may rise only at 0
  float vadPrevEnergy;       // residual energy of the previous frame
  float vadNoise;            // noise level estimate
  float vadFilter[10];       // inverse filter of the detector
  int32_t vadLags[4];        // open-loop lags: [0..1] frame n-2, [2..3] frame n-1
  int32_t prevFrameType;     // FrameType of the previous frame
  int16_t randSeed;          // comfort-noise generator seed
  int32_t cngCount;          // inactive-frame energies averaged for the SID gain, 1..3
  int32_t sidGainIndex;      // last transmitted SID gain index
  float cngGain;             // smoothed comfort-noise gain
  float cngEnergy[3];        // residual energies of recent inactive frames, newest first
  float cngAutocorr[44];     // summed autocorrelations of the last four frames, newest first
  ToneGuardState toneGuard;  // steady-tone trigger of the gain-row guard
};

// Applies the mode table (0..5) to the settings; other values change nothing.
//   set   in/out  settings
//   mode  in      16-bit mode number
void ApplyMode(EncoderSettings *set, int16_t mode);

// The settings a freshly loaded library runs with (those of mode 1).
void DefaultSettings(EncoderSettings *set);

// Starts a new stream: every memory to its reset value. cngCount is left
// alone; it is always set before it is read.
void ResetEncoderState(EncoderState *st);

// A fresh encoder, as the library is after loading and INITenc(mode): the
// default settings with the mode applied, and the whole state (cngCount
// included) cleared and reset.
//   st    out  encoder state
//   set   out  settings
//   mode  in   mode 0..5; other values keep the defaults (mode 1's)
void StartEncoder(EncoderState *st, EncoderSettings *set, int16_t mode);

}  // namespace mervox

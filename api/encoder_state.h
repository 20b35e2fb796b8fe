// SPDX-License-Identifier: BSD-3-Clause
// The encoder's settings and state. Every encoder instance (api/encoder.h)
// holds one of each; every stage receives what it works on as arguments, so
// instances share nothing.
#pragma once

#include <cstdint>

#include "dsp/frame.h"
#include "excitation/far_end_model.h"
#include "excitation/tone_guard.h"
#include "lpc/analyze_lpc.h"
#include "silence/comfort_noise.h"
#include "silence/vad.h"

namespace mervox {

enum {
  kMaxBytes = 24,  // longest frame
};

struct EncoderSettings {
  int32_t lowRate;        // 1: 5.3 kbit/s frames; 0: 6.3 kbit/s
  int32_t useHighPass;    // always 1
  int32_t useVad;         // 1: silence compression
  int32_t searchVariant;  // 1: fast searches; 0: thorough
  float vadThrScale;      // factor on the speech detector's threshold
};

// The histories of the signals the frame driver keeps between frames.
// Stages receive positions inside them and read the history before.
struct SignalHistory {
  float speechHist[kSpeechHistLen];  // high-passed speech, 120 history + 240 new
  float wspHist[kHistLen];   // formant-weighted speech, 145 history + 240 of the coded frame
  float wsynHist[kHistLen];  // weighted synthesis (the decoder's output, weighted)
  float excHist[kHistLen];   // excitation
};

// Filter memories that outlast a frame: the input high-pass filter's, and
// those of the decoder that the encoder mirrors.
struct FilterMemories {
  float hpfPrevIn;    // last raw input sample (high-pass input memory)
  float prevLsp[10];  // decoded LSP vector of the previous frame
  float synMem[10];   // last ten synthesis outputs, oldest first
};

// One stream's state: a record per owner, and each stage gets only its own.
struct EncoderState {
  FilterMemories mem;          // frame driver, subframe filters
  SignalHistory hist;          // frame driver
  LpcAnalysisState analysis;   // LPC analysis (read by the detector and the comfort-noise coder)
  VadState vad;                // voice activity detector
  ComfortNoiseState cng;       // comfort-noise coder and generator
  ToneGuardState toneGuard;    // steady-tone trigger of the adaptive-codebook gain-row guard
  FarEndModelState farEnd;     // far-end difference trigger of the same guard
};

// Applies the mode table (0..5) to the settings; other values change nothing.
//   set   in/out  settings
//   mode  in      16-bit mode number
void ApplyMode(EncoderSettings *set, int16_t mode);

// The settings a freshly loaded library runs with (those of mode 1).
void DefaultSettings(EncoderSettings *set);

// Starts a new stream: every memory to its reset value. cng.count is left
// alone; it is always set before it is read.
void ResetEncoderState(EncoderState *st);

// A fresh encoder, as the library is after loading and INITenc(mode): the
// default settings with the mode applied, and the whole state (cng.count
// included) cleared and reset.
//   st    out  encoder state
//   set   out  settings
//   mode  in   mode 0..5; other values keep the defaults (mode 1's)
void StartEncoder(EncoderState *st, EncoderSettings *set, int16_t mode);

}  // namespace mervox

// SPDX-License-Identifier: BSD-3-Clause
#include "api/encode_batch.h"

#include <cstring>

#include "api/frame_steps.h"
#include "lpc/high_pass.h"
#include "weighting/subframe_filters.h"
#include "weighting/weight_filter.h"

namespace mervox {

namespace {

// What the lanes without a stream work on: all zeros, which the filters keep
// at zero, so that any number of empty lanes may share it.
struct EmptyLane {
  float speechHist[kSpeechHistLen];
  float wspHist[kHistLen];
  float wsyn[kHistLen];
  float synMem[10];
  float qlpc[10];
  WeightCoefs wc[4];
};

// Up to kBatchLanes streams.
void EncodeChunk(mervox_encoder *const enc[], const int16_t *const pcm[], uint8_t *const out[], int bytes[],
                 int count, EmptyLane *empty) {
  FrameWork fw[kBatchLanes];
  EncoderSettings set[kBatchLanes];
  EncoderState *st[kBatchLanes];
  for (int i = 0; i < count; i++) {
    set[i] = enc[i]->set;
    st[i] = &enc[i]->st;
    FrameInput(st[i], pcm[i]);
  }

  // High-pass: the streams with the filter on, in lanes.
  float *speech[kBatchLanes];
  float prevIn[kBatchLanes];
  // hp maps a lane to its stream. With the filter off in stream 1 of 3, hp holds 0 and 2 and nhp
  // is 2, so lane 1 carries stream 2.
  int hp[kBatchLanes], nhp = 0;
  for (int i = 0; i < count; i++)
    if (set[i].useHighPass == 1) hp[nhp++] = i;
  for (int l = 0; l < kBatchLanes; l++) {
    speech[l] = l < nhp ? st[hp[l]]->hist.speechHist : empty->speechHist;
    prevIn[l] = l < nhp ? st[hp[l]]->mem.hpfPrevIn : 0.0f;
  }
  if (nhp > 0) ApplyHighPassLanes(speech, prevIn);
  // The lanes advance copies of the filter memory. Without this write-back, a stream's next frame
  // would start from an outdated input sample.
  for (int l = 0; l < nhp; l++) st[hp[l]]->mem.hpfPrevIn = prevIn[l];

  for (int i = 0; i < count; i++) FrameAnalysis(st[i], set[i], &fw[i]);

  float *wsp[kBatchLanes];
  const float *in[kBatchLanes];
  const WeightCoefs *wc[kBatchLanes];
  for (int l = 0; l < kBatchLanes; l++) {
    wsp[l] = l < count ? FrameWsp(st[l]) : empty->wspHist + kHistOffset;
    in[l] = l < count ? FrameSpeech(*st[l]) : empty->speechHist + 60;
    wc[l] = l < count ? fw[l].wc : empty->wc;
  }
  WeightSpeechLanes(wsp, in, wc);

  // Frames without speech take their own path; the others go on in lanes.
  int sp[kBatchLanes], nsp = 0;
  // sp packs the streams with speech into the low lanes: if stream 0 of 3 is silent, sp holds 1
  // and 2. A silent stream skips the subframe loop and waits for FrameFinish.
  for (int i = 0; i < count; i++) {
    if (FramePitch(st[i], &fw[i]))
      sp[nsp++] = i;
    else
      FrameSilence(st[i], &fw[i], nullptr);
  }
  // Subframes cannot be reordered or run side by side, since each starts from the synMem and
  // weighted synthesis the one before has left.
  for (int k = 0; k < 4 && nsp > 0; k++) {
    SubframeLane lane[kBatchLanes];
    for (int l = 0; l < kBatchLanes; l++) {
      if (l < nsp) {
        const int i = sp[l];
        lane[l] = {nullptr, fw[i].qlpc[k], &fw[i].wc[k], st[i]->mem.synMem, SubframeWsyn(st[i], k)};
      } else {
        lane[l] = {nullptr, empty->qlpc, &empty->wc[0], empty->synMem, empty->wsyn + kHistOffset};
      }
    }
    for (int l = 0; l < nsp; l++) SubframeTarget(st[sp[l]], &fw[sp[l]], k);
    // This first pass has a null exc in each lane and yields the filters' ringing, which is read
    // from SubframeWsyn below and taken off the target before the search.
    CascadeSubframeLanes(lane);
    for (int l = 0; l < nsp; l++) {
      const int i = sp[l];
      SubtractShapedRinging(fw[i].target, fw[i].hns[k], SubframeWsyn(st[i], k));
      SubframeSearch(st[i], set[i], &fw[i], k);
      // The excitation exists only after the search. The second pass filters it to bring the
      // memories up to date for subframe k + 1; the empty lanes keep their null exc.
      lane[l].exc = SubframeExc(st[i], k);
    }
    CascadeSubframeLanes(lane);
  }

  for (int i = 0; i < count; i++) bytes[i] = FrameFinish(st[i], set[i], &fw[i], out[i]);
}

}  // namespace

void EncodeBatch(mervox_encoder *const enc[], const int16_t *const pcm[], uint8_t *const out[], int bytes[],
                 int count) {
  EmptyLane empty;
  std::memset(&empty, 0, sizeof empty);
  for (int first = 0; first < count; first += kBatchLanes) {
    // A count of 2 * kBatchLanes + 1 gives two full chunks and a single stream, which has nothing
    // to share lanes with and takes the one-stream path. A count of 0 writes nothing.
    const int n = count - first < kBatchLanes ? count - first : kBatchLanes;
    if (n == 1)
      bytes[first] = EncodeOnInstance(enc[first], pcm[first], out[first], nullptr);
    else
      EncodeChunk(enc + first, pcm + first, out + first, bytes + first, n, &empty);
  }
}

}  // namespace mervox

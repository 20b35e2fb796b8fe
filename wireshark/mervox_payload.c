/* SPDX-License-Identifier: BSD-3-Clause */
/* The walk over one RTP payload: see mervox_payload.h. The payload is
 * walked frame by frame by the type bits of each frame's first byte (24,
 * 20, 4 or 1 bytes, mixed at will); each frame gives 240 samples. */
#include "mervox_payload.h"

#include <stdint.h>

#include "mervox.h"

enum { kFrameBytesOut = 2 * MERVOX_FRAME_SAMPLES };

/* Frames in a payload, a last one cut short included. */
static size_t payload_frames(const uint8_t *p, size_t n) {
  size_t frames = 0;
  for (size_t at = 0; at < n; frames++) at += (size_t)mervox_frame_bytes(p[at]);
  return frames;
}

size_t mervox_ws_decode(void *ctx, const void *input, size_t inputSize, void *output, size_t *outputSize) {
  const uint8_t *in = (const uint8_t *)input;
  const size_t need = input ? payload_frames(in, inputSize) * kFrameBytesOut : 0;
  if (!output || !outputSize) return need;
  mervox_decoder *dec = (mervox_decoder *)ctx;
  if (!dec || !input) return 0;
  /* Only whole frames' room is written, in case the buffer is short. */
  const size_t room = *outputSize < need ? *outputSize : need;
  int16_t *pcm = (int16_t *)output;
  size_t written = 0;
  for (size_t at = 0; at < inputSize && written + kFrameBytesOut <= room;) {
    const size_t left = inputSize - at;
    const size_t want = (size_t)mervox_frame_bytes(in[at]);
    /* mervox_decode reads no more than the bytes it is given: a frame cut
     * short by the payload's end (and one with a field out of range) is
     * concealed. */
    mervox_decode(dec, in + at, (int)(left < want ? left : want), pcm + written / 2);
    written += kFrameBytesOut;
    at += want;
  }
  *outputSize = written;
  return written;
}

// SPDX-License-Identifier: BSD-3-Clause
// mervoxparse's walk and the type finders' tests on bytes: see
// gstmervoxwalk.h. Raw G.723.1 has no sync word: a frame's first byte says
// how long it is (24, 20, 4 or 1 bytes), so a stream is walked from its
// start.
#include "gstmervoxwalk.h"

#include <string.h>

#include "mervox.h"

void mervox_walk_init(MervoxWalk *walk) { walk->data_end = -1; }

MervoxStep mervox_walk_step(MervoxWalk *walk, uint64_t offset, const uint8_t *data, size_t size, int draining,
                            size_t *n, MervoxWavHead *head) {
  memset(head, 0, sizeof *head);
  *n = 0;
  if (offset == 0) {
    // A WAV header at the stream's start is skipped, and the end of its
    // frames noted.
    walk->data_end = -1;
    switch (mervox_wav_read_head(data, size, head)) {
      case MERVOX_WAV_NONE:
        break;
      case MERVOX_WAV_NEED_MORE:
        if (draining || head->need > MERVOX_WALK_MAX_WAV_HEADER) return MERVOX_STEP_NO_DATA;
        *n = head->need;
        return MERVOX_STEP_MORE;
      case MERVOX_WAV_OTHER:
        return MERVOX_STEP_OTHER;
      case MERVOX_WAV_G723:
        walk->data_end = head->data_bytes < 0 ? -1 : (int64_t)head->data_start + head->data_bytes;
        *n = head->data_start;
        return MERVOX_STEP_SKIP;
    }
  }
  // Past a WAV file's data (chunks after it): nothing more to frame.
  if (walk->data_end >= 0) {
    if ((int64_t)offset >= walk->data_end) {
      *n = size;
      return MERVOX_STEP_SKIP;
    }
    if ((int64_t)size > walk->data_end - (int64_t)offset) size = (size_t)(walk->data_end - (int64_t)offset);
  }
  if (size == 0) {
    *n = 1;
    return MERVOX_STEP_MORE;
  }
  // A frame cut short by the stream's end goes out as it is: the decoder
  // conceals it, as mervox-decode does.
  const size_t want = (size_t)mervox_frame_bytes(data[0]);
  if (want > size && !draining && walk->data_end < 0) {
    *n = want;
    return MERVOX_STEP_MORE;
  }
  *n = want < size ? want : size;
  return MERVOX_STEP_FRAME;
}

// From this many clean frames on, the claim is stronger.
#define RAW_MANY_FRAMES 100

enum { TYPE_6K3 = 0, TYPE_5K3 = 1, TYPE_SID = 2, TYPE_UNTRANSMITTED = 3 };

// What tells a G.723.1 stream from other data is how the frames' types
// follow each other over many frames: one rate, changed seldom;
// untransmitted frames only in a pause (after a SID or another
// untransmitted frame); every speech frame's fields within their ranges.
// Other data breaks these within a few frames (a random byte is an
// untransmitted frame one time in four).
MervoxRawGrade mervox_raw_grade(const uint8_t *data, size_t size, int whole) {
  unsigned frames = 0, speech = 0, rate_changes = 0;
  size_t zeros = 0;
  int prev = -1, last_rate = -1, varied = 0;
  size_t at = 0, prev_at = 0;
  while (at < size) {
    const int type = data[at] & 3;
    const size_t len = (size_t)mervox_frame_bytes(data[at]);
    if (at + len > size) {
      if (whole) return MERVOX_RAW_NO;  // a file that ends inside a frame
      break;
    }
    if (type == TYPE_UNTRANSMITTED && prev != -1 && prev != TYPE_SID && prev != TYPE_UNTRANSMITTED)
      return MERVOX_RAW_NO;
    if (type == TYPE_6K3 || type == TYPE_5K3) {
      if (last_rate != -1 && type != last_rate) rate_changes++;
      last_rate = type;
      speech++;
    }
    if (frames > 0 && !varied) varied = len != at - prev_at || memcmp(data + prev_at, data + at, len) != 0;
    for (size_t i = at; i < at + len; i++) zeros += data[i] == 0;
    prev = type;
    prev_at = at;
    at += len;
    frames++;
  }
  // Blank or repeating data (zeros, a fill pattern) walks as a steady
  // stream too.
  if (frames < MERVOX_RAW_MIN_FRAMES || !varied || zeros * 2 > at || rate_changes * 50 > frames)
    return MERVOX_RAW_NO;

  // Last, the speech frames' fields (the costliest test).
  mervox_decoder *dec = mervox_decoder_create(NULL);
  if (dec == NULL) return MERVOX_RAW_NO;
  unsigned bad = 0;
  int16_t pcm[MERVOX_FRAME_SAMPLES];
  for (size_t p = 0; p < at; p += (size_t)mervox_frame_bytes(data[p]))
    if (mervox_decode(dec, data + p, (int)(at - p), pcm) == MERVOX_BAD_FRAME) bad++;
  mervox_decoder_destroy(dec);
  if (bad * 50 > speech) return MERVOX_RAW_NO;
  return frames >= RAW_MANY_FRAMES ? MERVOX_RAW_LIKELY : MERVOX_RAW_POSSIBLE;
}

int mervox_wav_claims(const uint8_t *data, size_t size, size_t *need) {
  MervoxWavHead head;
  const MervoxWavKind kind = mervox_wav_read_head(data, size, &head);
  *need = 0;
  if (kind == MERVOX_WAV_G723 || (kind == MERVOX_WAV_NEED_MORE && head.tag == 0x0042)) return 1;
  if (kind != MERVOX_WAV_NEED_MORE) return 0;
  *need = head.need;
  return -1;
}

// SPDX-License-Identifier: BSD-3-Clause
// What mervoxparse and the raw type finder decide from the bytes alone,
// without GStreamer or GLib (the fuzz build has neither): one step of the
// parser's walk over a stream, and how well a stream's first bytes read as
// G.723.1 frames.
#ifndef GST_MERVOX_WALK_H
#define GST_MERVOX_WALK_H

#include <stddef.h>
#include <stdint.h>

#include "gstmervoxwav.h"

#ifdef __cplusplus
extern "C" {
#endif

// The longest frame: every step but the last (at the end of the stream)
// is given a whole frame.
#define MERVOX_WALK_MAX_FRAME_BYTES 24
// The most a WAV header may take before its data chunk.
#define MERVOX_WALK_MAX_WAV_HEADER (1 << 20)

typedef enum {
  MERVOX_STEP_FRAME,    // the first *n bytes are one frame (cut short at the stream's or the data's end)
  MERVOX_STEP_SKIP,     // drop the first *n bytes: a WAV header, or what follows a WAV file's data
  MERVOX_STEP_MORE,     // nothing yet: call again with at least *n bytes
  MERVOX_STEP_NO_DATA,  // a WAV file whose header does not reach a data chunk (an error)
  MERVOX_STEP_OTHER,    // a WAV file of something other than G.723.1: head->tag (an error)
} MervoxStep;

// The walk's state from one step to the next.
typedef struct {
  int64_t data_end;  // byte offset where a WAV file's frames end; -1 for none (raw, or open size)
} MervoxWalk;

void mervox_walk_init(MervoxWalk *walk);

// in: the stream's bytes from offset (size of them, size >= 1), draining:
// no more bytes follow them; out: *n as the result says, head: the WAV
// header read at offset 0 (zeros otherwise). Offset 0 starts the stream
// over.
MervoxStep mervox_walk_step(MervoxWalk *walk, uint64_t offset, const uint8_t *data, size_t size, int draining,
                            size_t *n, MervoxWavHead *head);

typedef enum {
  MERVOX_RAW_NO,        // not G.723.1 as far as these bytes tell
  MERVOX_RAW_POSSIBLE,  // a short run of clean frames
  MERVOX_RAW_LIKELY,    // a long run of clean frames (still weaker than any signature)
} MervoxRawGrade;

// Bytes the raw type finder looks at: 200 frames at 6.3 kbit/s, 240 at 5.3.
#define MERVOX_RAW_PEEK 4800
// Fewer frames than this are no evidence.
#define MERVOX_RAW_MIN_FRAMES 20

// How well data (size bytes from the stream's start; whole: the stream ends
// there) reads as G.723.1 frames.
MervoxRawGrade mervox_raw_grade(const uint8_t *data, size_t size, int whole);

// The WAV type finder's test of a file's first size bytes: 1 for a fmt
// chunk that names G.723.1 (data chunk or not), 0 for anything else, -1
// to be called again with *need bytes (always more than size).
int mervox_wav_claims(const uint8_t *data, size_t size, size_t *need);

#ifdef __cplusplus
}
#endif

#endif

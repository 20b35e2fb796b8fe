// SPDX-License-Identifier: BSD-3-Clause
// The head of a RIFF/WAVE file, as mervoxparse and the type finder read it:
// where the G.723.1 frames (format tag 0x0042) start and how many bytes
// of them the header announces. Plain C, no GStreamer or GLib (the fuzz
// build has neither).
#ifndef GST_MERVOX_WAV_H
#define GST_MERVOX_WAV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  MERVOX_WAV_NONE,       // not a RIFF/WAVE file
  MERVOX_WAV_NEED_MORE,  // a WAVE file whose header goes past the bytes given
  MERVOX_WAV_G723,       // a WAVE file of G.723.1 frames
  MERVOX_WAV_OTHER,      // a WAVE file of something else (tag says what)
} MervoxWavKind;

typedef struct {
  uint16_t tag;        // the fmt chunk's format tag (0 before it is seen)
  size_t data_start;   // offset of the data chunk's first byte
  int64_t data_bytes;  // its announced size; -1 where the writer left it open
  size_t need;         // NEED_MORE: bytes wanted to go on (always more than given)
} MervoxWavHead;

// in: the file's first size bytes; out: head. Chunks before "data" are
// walked, each padded to an even size.
MervoxWavKind mervox_wav_read_head(const uint8_t *data, size_t size, MervoxWavHead *head);

#ifdef __cplusplus
}
#endif

#endif

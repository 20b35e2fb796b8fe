// SPDX-License-Identifier: BSD-3-Clause
// The head of a RIFF/WAVE file, as mervoxparse and the type finder read it:
// where the G.723.1 frames (format tag 0x0042) start and how many bytes
// of them the header announces.
#ifndef GST_MERVOX_WAV_H
#define GST_MERVOX_WAV_H

#include <glib.h>

G_BEGIN_DECLS

typedef enum {
  MERVOX_WAV_NONE,       // not a RIFF/WAVE file
  MERVOX_WAV_NEED_MORE,  // a WAVE file whose header goes past the bytes given
  MERVOX_WAV_G723,       // a WAVE file of G.723.1 frames
  MERVOX_WAV_OTHER,      // a WAVE file of something else (tag says what)
} MervoxWavKind;

typedef struct {
  guint16 tag;         // the fmt chunk's format tag (0 before it is seen)
  gsize data_start;    // offset of the data chunk's first byte
  gint64 data_bytes;   // its announced size; -1 where the writer left it open
  gsize need;          // NEED_MORE: bytes wanted to go on
} MervoxWavHead;

// in: the file's first size bytes; out: head. Chunks before "data" are
// walked, each padded to an even size.
MervoxWavKind mervox_wav_read_head(const guint8 *data, gsize size, MervoxWavHead *head);

G_END_DECLS

#endif

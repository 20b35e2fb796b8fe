// SPDX-License-Identifier: BSD-3-Clause
// The chunks of a RIFF/WAVE file up to its data: see gstmervoxwav.h.
#include "gstmervoxwav.h"

#include <string.h>

#define WAV_FORMAT_G723 0x0042
#define WAV_OPEN_SIZE 0xFFFFFFFFu

static guint32 get32(const guint8 *p) {
  return (guint32)p[0] | (guint32)p[1] << 8 | (guint32)p[2] << 16 | (guint32)p[3] << 24;
}

MervoxWavKind mervox_wav_read_head(const guint8 *data, gsize size, MervoxWavHead *head) {
  memset(head, 0, sizeof *head);
  if (size < 12) {
    // Too short to tell, unless what is there already differs.
    if (memcmp(data, "RIFF", MIN(size, (gsize)4)) != 0) return MERVOX_WAV_NONE;
    if (size > 8 && memcmp(data + 8, "WAVE", size - 8) != 0) return MERVOX_WAV_NONE;
    head->need = 12;
    return MERVOX_WAV_NEED_MORE;
  }
  if (memcmp(data, "RIFF", 4) != 0 || memcmp(data + 8, "WAVE", 4) != 0) return MERVOX_WAV_NONE;
  const guint32 riff = get32(data + 4);
  guint64 at = 12;
  for (;;) {
    if (at + 8 > size) {
      head->need = (gsize)(at + 8);
      return MERVOX_WAV_NEED_MORE;
    }
    const guint8 *h = data + at;
    const guint32 bytes = get32(h + 4);
    if (memcmp(h, "data", 4) == 0) {
      if (head->tag == 0) return MERVOX_WAV_OTHER;  // no fmt chunk before the data
      head->data_start = (gsize)(at + 8);
      // Writers that cannot seek back leave the size open.
      const gboolean open = bytes == WAV_OPEN_SIZE || (bytes == 0 && (riff == 0 || riff == WAV_OPEN_SIZE));
      head->data_bytes = open ? -1 : (gint64)bytes;
      return head->tag == WAV_FORMAT_G723 ? MERVOX_WAV_G723 : MERVOX_WAV_OTHER;
    }
    if (memcmp(h, "fmt ", 4) == 0) {
      if (bytes < 16) return MERVOX_WAV_OTHER;
      if (at + 10 > size) {
        head->need = (gsize)(at + 10);
        return MERVOX_WAV_NEED_MORE;
      }
      head->tag = (guint16)(h[8] | h[9] << 8);
      if (head->tag != WAV_FORMAT_G723) return MERVOX_WAV_OTHER;
    }
    at += 8 + (guint64)bytes + (bytes & 1);
  }
}

// SPDX-License-Identifier: BSD-3-Clause
// The chunks of a RIFF/WAVE file up to its data: see gstmervoxwav.h.
#include "gstmervoxwav.h"

#include <string.h>

#define WAV_FORMAT_G723 0x0042
#define WAV_OPEN_SIZE 0xFFFFFFFFu

static uint32_t get32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

MervoxWavKind mervox_wav_read_head(const uint8_t *data, size_t size, MervoxWavHead *head) {
  memset(head, 0, sizeof *head);
  if (size < 12) {
    // Too short to tell, unless what is there already differs.
    if (memcmp(data, "RIFF", size < 4 ? size : 4) != 0) return MERVOX_WAV_NONE;
    if (size > 8 && memcmp(data + 8, "WAVE", size - 8) != 0) return MERVOX_WAV_NONE;
    head->need = 12;
    return MERVOX_WAV_NEED_MORE;
  }
  if (memcmp(data, "RIFF", 4) != 0 || memcmp(data + 8, "WAVE", 4) != 0) return MERVOX_WAV_NONE;
  const uint32_t riff = get32(data + 4);
  uint64_t at = 12;
  for (;;) {
    if (at + 8 > size) {
      head->need = (size_t)(at + 8);
      return MERVOX_WAV_NEED_MORE;
    }
    const uint8_t *h = data + at;
    const uint32_t bytes = get32(h + 4);
    if (memcmp(h, "data", 4) == 0) {
      if (head->tag == 0) return MERVOX_WAV_OTHER;  // no fmt chunk before the data
      head->data_start = (size_t)(at + 8);
      // Writers that cannot seek back leave the size open.
      const int open = bytes == WAV_OPEN_SIZE || (bytes == 0 && (riff == 0 || riff == WAV_OPEN_SIZE));
      head->data_bytes = open ? -1 : (int64_t)bytes;
      return head->tag == WAV_FORMAT_G723 ? MERVOX_WAV_G723 : MERVOX_WAV_OTHER;
    }
    if (memcmp(h, "fmt ", 4) == 0) {
      if (bytes < 16) return MERVOX_WAV_OTHER;
      if (at + 10 > size) {
        head->need = (size_t)(at + 10);
        return MERVOX_WAV_NEED_MORE;
      }
      head->tag = (uint16_t)(h[8] | h[9] << 8);
      if (head->tag != WAV_FORMAT_G723) return MERVOX_WAV_OTHER;
    }
    at += 8 + (uint64_t)bytes + (bytes & 1);
  }
}

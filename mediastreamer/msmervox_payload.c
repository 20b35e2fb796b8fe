// SPDX-License-Identifier: BSD-3-Clause
// The decoder filter's walk over a payload's frames, free of
// mediastreamer2 (the fuzz build has none): see msmervox.h.
#include "msmervox.h"

int msmervox_payload_frames(const uint8_t *payload, int len, int offsets[],
                            int lengths[]) {
  int pos = 0, count = 0;
  while (pos < len && count < MSMERVOX_MAX_PAYLOAD_FRAMES) {
    int need = mervox_frame_bytes(payload[pos]);
    offsets[count] = pos;
    // A frame cut short by the payload's end is handed over as it is: the
    // library finds it too short and conceals it.
    lengths[count] = need <= len - pos ? need : len - pos;
    pos += lengths[count];
    count++;
  }
  return count;
}

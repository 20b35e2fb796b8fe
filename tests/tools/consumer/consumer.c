// SPDX-License-Identifier: BSD-3-Clause
/* A program built against the installed library: codes a few frames in two
 * modes and checks what a host relies on. */
#include <mervox.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  int16_t pcm[240];
  uint8_t out[24];
  int i, f;
  uint32_t bits;
  float half = 0.5f;
  for (i = 0; i < 240; i++) pcm[i] = (int16_t)((i % 40 < 20 ? 1 : -1) * 3000);

  if (INITenc(1) != 0) return 1;
  for (f = 0; f < 3; f++)
    if (EncSoundFrame(pcm, out) != 12 || (out[0] & 3) != 0) return 2;
  if (INITenc(0) != 0) return 3;
  if (EncSoundFrame(pcm, out) != 10 || (out[0] & 3) != 1) return 4;
  memcpy(&bits, &half, sizeof bits);
  if ((uint32_t)SetVadThr(half) != bits) return 5;
  printf("mervox consumer: ok\n");
  return 0;
}

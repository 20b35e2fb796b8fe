// SPDX-License-Identifier: BSD-3-Clause
/* encode_raw MODE IN.raw OUT.g723 [hostile|handle]: the smallest host program,
 * built for Windows against mervox.dll and for Linux against libmervox.so,
 * so that the two builds can be compared byte for byte. With "hostile" it
 * first sets the SSE control register as a careless host might (flush-to-
 * zero, denormals-are-zero, round toward zero) and fails with 3 if the
 * library does not give that state back. With "handle" it codes through an
 * instance from mervox_encoder_create instead of the original entry points,
 * and fails with 4 if the instance is not aligned as the header promises
 * (32-bit Windows' malloc only guarantees 8 bytes). */
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mervox.h"

#if defined(__i386__) || defined(__x86_64__)
static unsigned GetMxcsr(void) {
  unsigned v;
  __asm__ __volatile__("stmxcsr %0" : "=m"(v));
  return v;
}

static void SetMxcsr(unsigned v) { __asm__ __volatile__("ldmxcsr %0" : : "m"(v)); }
#else
/* No SSE control register: "hostile" changes nothing here. */
static unsigned GetMxcsr(void) { return 0; }
static void SetMxcsr(unsigned v) { (void)v; }
#endif

int main(int argc, char **argv) {
  const int hostile = argc == 5 && strcmp(argv[4], "hostile") == 0;
  const int handle = argc == 5 && strcmp(argv[4], "handle") == 0;
  if (argc != 4 && !hostile && !handle) {
    fprintf(stderr, "usage: encode_raw MODE IN.raw OUT.g723 [hostile|handle]\n");
    return 2;
  }
  /* FTZ (bit 15), DAZ (bit 6), rounding toward zero (bits 13-14 = 11). */
  if (hostile) SetMxcsr(GetMxcsr() | 0xE040u);
  const unsigned caller = GetMxcsr() & ~0x3Fu;
  FILE *fi = fopen(argv[2], "rb");
  FILE *fo = fopen(argv[3], "wb");
  if (!fi || !fo) {
    fprintf(stderr, "encode_raw: cannot open %s or %s\n", argv[2], argv[3]);
    return 1;
  }
  mervox_encoder *enc = NULL;
  if (handle) {
    int err;
    enc = mervox_encoder_create(atoi(argv[1]), &err);
    if (!enc) {
      fprintf(stderr, "encode_raw: %s\n", mervox_strerror(err));
      return 1;
    }
    if ((uintptr_t)enc % MERVOX_ENCODER_ALIGN != 0) {
      fprintf(stderr, "encode_raw: instance at %p is not aligned\n", (void *)enc);
      return 4;
    }
  } else {
    INITenc(atoi(argv[1]));
  }
  int16_t pcm[240];
  uint8_t out[24];
  size_t got;
  while ((got = fread(pcm, 2, 240, fi)) > 0) {
    if (got < 240) memset(pcm + got, 0, (240 - got) * 2);
    const int32_t r = enc ? mervox_encode(enc, pcm, out) / 2 : EncSoundFrame(pcm, out);
    if (r < 0 || fwrite(out, 1, r == 0 ? 1 : 2 * (size_t)r, fo) != (r == 0 ? 1u : 2u * (size_t)r)) return 1;
  }
  mervox_encoder_destroy(enc);
  if ((GetMxcsr() & ~0x3Fu) != caller) {
    fprintf(stderr, "encode_raw: the library changed the caller's MXCSR\n");
    return 3;
  }
  return fclose(fo) == 0 ? 0 : 1;
}

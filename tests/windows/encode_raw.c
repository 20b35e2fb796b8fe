/* encode_raw MODE IN.raw OUT.g723: the smallest host program, built for
 * Windows against mervox.dll and for Linux against libmervox.so, so that
 * the two builds can be compared byte for byte. */
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mervox.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: encode_raw MODE IN.raw OUT.g723\n");
    return 2;
  }
  FILE *fi = fopen(argv[2], "rb");
  FILE *fo = fopen(argv[3], "wb");
  if (!fi || !fo) {
    fprintf(stderr, "encode_raw: cannot open %s or %s\n", argv[2], argv[3]);
    return 1;
  }
  INITenc(atoi(argv[1]));
  int16_t pcm[240];
  uint8_t out[24];
  size_t got;
  while ((got = fread(pcm, 2, 240, fi)) > 0) {
    if (got < 240) memset(pcm + got, 0, (240 - got) * 2);
    const int32_t r = EncSoundFrame(pcm, out);
    if (fwrite(out, 1, r == 0 ? 1 : 2 * (size_t)r, fo) != (r == 0 ? 1u : 2u * (size_t)r)) return 1;
  }
  return fclose(fo) == 0 ? 0 : 1;
}

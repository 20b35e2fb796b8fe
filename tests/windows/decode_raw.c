// SPDX-License-Identifier: BSD-3-Clause
/* decode_raw POSTFILTER IN.g723 OUT.raw: the smallest decoding host. It reads
 * a stream of frames back to back, decodes each with one instance (the
 * postfilter on if POSTFILTER is 1) and writes 8 kHz s16le samples. The
 * decoder's side of scripts/count-arm64.sh. */
#include <stdio.h>
#include <stdlib.h>

#include "mervox.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: decode_raw POSTFILTER IN.g723 OUT.raw\n");
    return 2;
  }
  FILE *fi = fopen(argv[2], "rb");
  FILE *fo = fopen(argv[3], "wb");
  if (!fi || !fo) {
    fprintf(stderr, "decode_raw: cannot open %s or %s\n", argv[2], argv[3]);
    return 1;
  }
  int err;
  mervox_decoder *dec = mervox_decoder_create(&err);
  if (!dec) {
    fprintf(stderr, "decode_raw: %s\n", mervox_strerror(err));
    return 1;
  }
  mervox_decoder_set_postfilter(dec, atoi(argv[1]));
  unsigned char frame[24];
  int16_t pcm[240];
  int c;
  while ((c = fgetc(fi)) != EOF) {
    frame[0] = (unsigned char)c;
    const int n = mervox_frame_bytes(frame[0]);
    if (n > 1 && fread(frame + 1, 1, (size_t)(n - 1), fi) != (size_t)(n - 1)) break;
    if (mervox_decode(dec, frame, n, pcm) < 0) return 1;
    fwrite(pcm, sizeof pcm[0], 240, fo);
  }
  mervox_decoder_destroy(dec);
  fclose(fi);
  fclose(fo);
  return 0;
}

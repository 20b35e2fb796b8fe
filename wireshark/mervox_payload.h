/* SPDX-License-Identifier: BSD-3-Clause */
/* The codec plugin's decode callback, free of Wireshark and GLib (the fuzz
 * build has neither): see mervox_codec.c for how Wireshark calls it. */
#ifndef MERVOX_WIRESHARK_PAYLOAD_H
#define MERVOX_WIRESHARK_PAYLOAD_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* in: ctx, a mervox_decoder; input, inputSize bytes of one RTP payload.
 * Without output or outputSize: returns the bytes of 16-bit samples the
 * payload decodes to (480 a frame, a last one cut short included). With
 * them: decodes whole frames into output while *outputSize bytes of room
 * last, sets *outputSize to the bytes written and returns them. */
size_t mervox_ws_decode(void *ctx, const void *input, size_t inputSize, void *output, size_t *outputSize);

#ifdef __cplusplus
}
#endif

#endif

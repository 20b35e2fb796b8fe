/* SPDX-License-Identifier: BSD-3-Clause */
/* A codec plugin for Wireshark 4.0: G.723.1 RTP payloads decoded by mervox,
 * so that the RTP Player plays them and sharkd exports their audio.
 *
 * Wireshark names the codec of an RTP stream by its payload type: "G723"
 * for type 4 and for a dynamic type that SDP maps to G723/8000 (codec names
 * are matched without case). It makes one context per stream and payload
 * type when it decodes a stream (the RTP Player's and sharkd's decoding
 * each keep a table of them per stream), so each context is one mervox
 * decoder and two streams of a capture never share a decoder's state.
 *
 * The decode callback is called twice for each packet: once without an
 * output buffer to ask for its size, once to decode. The payload is walked
 * frame by frame by the type bits of each frame's first byte (24, 20, 4 or
 * 1 bytes, mixed at will); each frame gives 240 samples at 8000 Hz, with
 * the postfilter on. A frame cut short by the payload's end, or with a
 * field out of range, is concealed by the decoder; nothing past the payload
 * is read. Wireshark passes no sequence numbers and makes no call for a
 * lost packet, so lost packets are not concealed here: the audio of the
 * packets that arrived is played back to back (Wireshark's player adds
 * its own silence by timing). The walk itself, free of Wireshark, is in
 * mervox_payload.c. */
#include <stdlib.h>

#include <glib.h>
#include <ws_symbol_export.h>
#include <wsutil/codecs.h>

#include "mervox.h"
#include "mervox_payload.h"

#ifndef MERVOX_WIRESHARK_VERSION
#define MERVOX_WIRESHARK_VERSION "0"
#endif

WS_DLL_PUBLIC_DEF const gchar plugin_version[] = MERVOX_WIRESHARK_VERSION;
WS_DLL_PUBLIC_DEF const int plugin_want_major = 4;
WS_DLL_PUBLIC_DEF const int plugin_want_minor = 0;
WS_DLL_PUBLIC void plugin_register(void);

static void *codec_mervox_init(void) {
  mervox_decoder *dec = mervox_decoder_create(NULL);
  if (dec) mervox_decoder_set_postfilter(dec, 1);
  return dec;
}

static void codec_mervox_release(void *ctx) { mervox_decoder_destroy((mervox_decoder *)ctx); }

static unsigned codec_mervox_channels(void *ctx) {
  (void)ctx;
  return 1;
}

static unsigned codec_mervox_frequency(void *ctx) {
  (void)ctx;
  return 8000;
}

static void register_mervox(void) {
  register_codec("g723", codec_mervox_init, codec_mervox_release, codec_mervox_channels, codec_mervox_frequency,
                 mervox_ws_decode);
  register_codec("G723", codec_mervox_init, codec_mervox_release, codec_mervox_channels, codec_mervox_frequency,
                 mervox_ws_decode);
}

void plugin_register(void) {
  static const codecs_plugin plug = {register_mervox};
  codecs_register_plugin(&plug);
}

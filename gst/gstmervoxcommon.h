// SPDX-License-Identifier: BSD-3-Clause
// What the plugin's elements agree on: the two sides' caps (mervoxenc's
// source is mervoxdec's sink, mervoxparse gives the same caps, framed), the
// frame's duration and the flags of their properties.
#ifndef GST_MERVOX_COMMON_H
#define GST_MERVOX_COMMON_H

#include <gst/gst.h>

// G.723.1 frames and the speech they code: 8000 Hz mono, 16-bit.
#define MERVOX_G723_CAPS "audio/G723, rate=(int)8000, channels=(int)1"
// A WAV file of G.723.1 frames (format tag 0x0042), as the type finder
// names it for mervoxparse: GStreamer's own WAV parser takes no such file.
#define MERVOX_G723_WAV_CAPS "audio/x-mervox-g723-wav"
#define MERVOX_PCM_CAPS                                                      \
  "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, "         \
  "rate=(int)8000, channels=(int)1"

// 240 samples at 8000 Hz are exactly 30 ms: frame k starts k * 30 ms after
// the stream's first frame.
#define MERVOX_FRAME_DURATION (30 * GST_MSECOND)

// Every property may change while playing.
#define MERVOX_PARAM_FLAGS ((GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING))

#endif

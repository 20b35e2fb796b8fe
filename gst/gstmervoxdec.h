// SPDX-License-Identifier: BSD-3-Clause
// mervoxdec: a GstAudioDecoder that turns G.723.1 frames (audio/G723, one
// or several per buffer) into 8000 Hz mono S16LE speech, filling gaps in
// the stream with concealment or comfort noise. A byte stream (framed=false,
// or a segment in bytes) it cuts into frames itself.
#ifndef GST_MERVOX_DEC_H
#define GST_MERVOX_DEC_H

#include <gst/audio/gstaudiodecoder.h>
#include <gst/gst.h>

#include "mervox.h"

G_BEGIN_DECLS

#define GST_TYPE_MERVOX_DEC (gst_mervox_dec_get_type())
G_DECLARE_FINAL_TYPE(GstMervoxDec, gst_mervox_dec, GST, MERVOX_DEC, GstAudioDecoder)

struct _GstMervoxDec {
  GstAudioDecoder parent;

  // Property; guarded by the object lock, read by the streaming thread at
  // the start of each buffer.
  gboolean postfilter;

  // Streaming state, touched by the streaming thread only (and by start,
  // stop and flush, which the base class serialises with it).
  mervox_decoder *dec;
  gboolean postfilter_applied;  // the setting in force in dec
  GstClockTime stream_start;    // time of frame 0; none before the first buffer
  guint64 frames_out;           // frames of output (decoded, filled or skipped) since then
  gint64 lateness;              // the input's mean lateness against the grid, in ns
  guint lateness_count;         // buffers it averages so far (capped)
  gboolean started;             // a frame has been decoded since the stream started
  gboolean in_pause;            // the last frame was a SID or untransmitted one
  guint64 push_first;           // first frame of the buffer being pushed
  guint64 push_frames;          // its frames
  gboolean push_discont;        // it follows a gap left unfilled
  gboolean pushed;              // a buffer has been pushed since the stream started
  guint64 bad_frames;           // frames concealed as undecodable since the last warning
  gboolean refused;             // the stream's segment is in a format it cannot take
  gboolean bytes_caps;          // the caps say framed=false: a byte stream
  gboolean bytes_segment;       // the segment is in bytes: a byte stream (a file read as is)
  guint8 carry[MERVOX_MAX_FRAME_BYTES];  // a byte stream's frame begun in the last buffer
  gsize carry_len;              // its bytes so far
  guint64 warned_at;            // frame of the last warning; G_MAXUINT64 before the first
};

G_END_DECLS

#endif

// SPDX-License-Identifier: BSD-3-Clause
// mervoxdec: G.723.1 decoding through the mervox library's decoder API.
// The element only walks the frames of each buffer, fills gaps in the
// stream with frames the library makes up, and stamps the output; the
// library decodes, conceals and makes comfort noise.
//
// Two kinds of input. Framed (RTP depayloaders, mervoxparse): each buffer
// holds whole frames, a frame cut short at a buffer's end is a damaged
// one (concealed), and timestamps tell of gaps. A byte stream (caps with
// framed=false, or a segment in bytes, as filesrc gives): the buffers split
// frames anywhere, so a frame begun at a buffer's end is finished from the
// next, and only one cut short by the end of the stream is concealed; its
// buffers carry no times, so the frames follow each other from 0. Seeking
// in a file takes mervoxparse.
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include <string.h>

#include <gst/audio/audio.h>

#include "gstmervoxcommon.h"
#include "gstmervoxdec.h"

GST_DEBUG_CATEGORY_STATIC(mervoxdec_debug);
#define GST_CAT_DEFAULT mervoxdec_debug

#define FRAME_BYTES_OUT (MERVOX_FRAME_SAMPLES * 2)
// Lost speech longer than this is not filled: the output resumes after it,
// marked DISCONT, still on the stream's 30 ms grid (a clock jump; the
// concealment has faded to silence long before). A pause is filled
// whatever its length.
#define MAX_LOST_FRAMES 1000
// A long fill leaves in buffers of at most this many frames (3 s), so a
// pause of any length never sits in memory at once.
#define FILL_CHUNK_FRAMES 100
// The input's lateness is the mean over the last buffers, about this many:
// jitter averages out, a drifting clock is followed.
#define LATENESS_BUFFERS 16
// Undecodable frames: a warning on the bus for the first, then at most one
// per this many frames (10 s of stream), counting those since the last.
#define WARN_INTERVAL_FRAMES 333


enum {
  PROP_0,
  PROP_POSTFILTER,
  PROP_PLC,
};

#define DEFAULT_POSTFILTER TRUE
#define DEFAULT_PLC TRUE

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(MERVOX_G723_CAPS));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(MERVOX_PCM_CAPS));

G_DEFINE_TYPE(GstMervoxDec, gst_mervox_dec, GST_TYPE_AUDIO_DECODER)

static void restart_stream(GstMervoxDec *self) {
  self->stream_start = GST_CLOCK_TIME_NONE;
  self->frames_out = 0;
  self->lateness = 0;
  self->lateness_count = 0;
  self->bad_frames = 0;
  self->warned_at = G_MAXUINT64;
  self->started = FALSE;
  self->in_pause = FALSE;
  self->pushed = FALSE;
  self->push_discont = FALSE;
  self->carry_len = 0;
}

static gboolean gst_mervox_dec_start(GstAudioDecoder *bdec) {
  GstMervoxDec *self = GST_MERVOX_DEC(bdec);
  gint error = MERVOX_OK;

  self->dec = mervox_decoder_create(&error);
  if (self->dec == NULL) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("Could not create the decoder"), ("%s", mervox_strerror(error)));
    return FALSE;
  }
  GST_OBJECT_LOCK(self);
  self->postfilter_applied = self->postfilter;
  GST_OBJECT_UNLOCK(self);
  mervox_decoder_set_postfilter(self->dec, self->postfilter_applied);
  restart_stream(self);
  self->refused = FALSE;
  self->bytes_caps = FALSE;
  self->bytes_segment = FALSE;
  // GAP events reach handle_frame as empty buffers while plc is on (the
  // base class forgets this setting at each start).
  gst_audio_decoder_set_plc_aware(bdec, TRUE);
  return TRUE;
}

static gboolean gst_mervox_dec_stop(GstAudioDecoder *bdec) {
  GstMervoxDec *self = GST_MERVOX_DEC(bdec);
  mervox_decoder_destroy(self->dec);
  self->dec = NULL;
  return TRUE;
}

static gboolean gst_mervox_dec_set_format(GstAudioDecoder *bdec, GstCaps *caps) {
  GstMervoxDec *self = GST_MERVOX_DEC(bdec);
  const GstStructure *s = gst_caps_get_structure(caps, 0);
  gint rate = 0, channels = 0;
  GstAudioInfo info;

  gboolean framed = TRUE;
  self->bytes_caps = gst_structure_get_boolean(s, "framed", &framed) && !framed;
  // The template admits nothing else; caps set without it being checked
  // still must say 8000 Hz mono.
  if (!gst_structure_has_name(s, "audio/G723") || !gst_structure_get_int(s, "rate", &rate) ||
      !gst_structure_get_int(s, "channels", &channels) || rate != 8000 || channels != 1) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("mervoxdec takes G.723.1 at 8000 Hz, mono"),
                      ("caps %" GST_PTR_FORMAT, caps));
    return FALSE;
  }
  gst_audio_info_init(&info);
  gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_S16LE, 8000, 1, NULL);
  return gst_audio_decoder_set_output_format(bdec, &info);
}

// Makes up n frames where the stream has none: in a pause (after a SID or
// untransmitted frame) untransmitted frames, so the comfort noise goes on
// as if they had been sent; after speech lost frames, which the library
// conceals. out: n * 240 samples.
static void fill_frames(GstMervoxDec *self, guint64 n, gint16 *out) {
  static const guint8 untransmitted = 0xFF;
  for (guint64 i = 0; i < n; i++) {
    if (self->in_pause)
      mervox_decode(self->dec, &untransmitted, 1, out + i * MERVOX_FRAME_SAMPLES);
    else
      mervox_decode(self->dec, NULL, 0, out + i * MERVOX_FRAME_SAMPLES);
  }
}

// The time of frame k on the stream's grid; none where it would pass the
// end of the clock's range (the grid never wraps).
static GstClockTime grid_time(const GstMervoxDec *self, guint64 k) {
  const GstClockTime room = GST_CLOCK_TIME_NONE - 1 - self->stream_start;
  if (k > room / MERVOX_FRAME_DURATION) return GST_CLOCK_TIME_NONE;
  return self->stream_start + k * MERVOX_FRAME_DURATION;
}

// How far time t lies past where the next frame is due: its place on the
// grid moved by the input's mean lateness. Measuring from the grid keeps
// single early or late buffers from adding frames (jitter of up to a
// quarter frame either way counts as none); following the mean lateness
// lets a sender's clock that drifts from the receiver's move the reference
// slowly, so that it neither piles up frames nor hides a lost one.
static gboolean past_due(const GstMervoxDec *self, GstClockTime t, gint64 *err) {
  const GstClockTime due = grid_time(self, self->frames_out);
  if (!GST_CLOCK_TIME_IS_VALID(t) || !GST_CLOCK_TIME_IS_VALID(due)) return FALSE;
  *err = GST_CLOCK_DIFF(due, t) - self->lateness;
  return TRUE;
}

// Frames missing before time t, rounded to the nearest frame.
static guint64 frames_before(const GstMervoxDec *self, GstClockTime t) {
  gint64 err = 0;
  if (!past_due(self, t, &err) || err < (gint64)(MERVOX_FRAME_DURATION / 2)) return 0;
  return ((guint64)err + MERVOX_FRAME_DURATION / 2) / MERVOX_FRAME_DURATION;
}

// A buffer of frames stamped t arrived where frame frames_out is due: what
// is left of its lateness after whole frames goes into the mean.
static void note_lateness(GstMervoxDec *self, GstClockTime t) {
  gint64 err = 0;
  if (!past_due(self, t, &err)) return;
  // A buffer far off (a step of the sender's clock) moves the mean by no
  // more than half a frame's worth at a time.
  err = CLAMP(err, -(gint64)(MERVOX_FRAME_DURATION / 2), (gint64)(MERVOX_FRAME_DURATION / 2));
  if (self->lateness_count < LATENESS_BUFFERS) self->lateness_count++;
  self->lateness += err / (gint64)self->lateness_count;
}

// A buffer of n made-up frames (see fill_frames), marked as the next
// output; NULL if no memory could be had.
static GstBuffer *fill_buffer(GstMervoxDec *self, guint64 n) {
  GstBuffer *out = gst_audio_decoder_allocate_output_buffer(GST_AUDIO_DECODER(self), (gsize)(n * FRAME_BYTES_OUT));
  GstMapInfo omap;
  if (out == NULL || !gst_buffer_map(out, &omap, GST_MAP_WRITE)) {
    if (out != NULL) gst_buffer_unref(out);
    return NULL;
  }
  fill_frames(self, n, (gint16 *)omap.data);
  gst_buffer_unmap(out, &omap);
  self->push_first = self->frames_out;
  self->push_frames = n;
  self->frames_out += n;
  return out;
}

// Fills all but the last chunk's worth of a long gap, a chunk at a time;
// what is left of fill goes out with the next frames. From handle_frame
// through the base class, or straight to the pad (at the end of the
// stream, when no input frame is open).
static GstFlowReturn fill_long_gap(GstMervoxDec *self, guint64 *fill, gboolean direct) {
  GstAudioDecoder *bdec = GST_AUDIO_DECODER(self);
  while (*fill > (direct ? 0 : FILL_CHUNK_FRAMES)) {
    const guint64 n = MIN(*fill, (guint64)FILL_CHUNK_FRAMES);
    GstBuffer *out = fill_buffer(self, n);
    if (out == NULL) return GST_FLOW_ERROR;
    *fill -= n;
    const GstFlowReturn ret = direct ? gst_pad_push(GST_AUDIO_DECODER_SRC_PAD(bdec), out)
                                     : gst_audio_decoder_finish_subframe(bdec, out);
    if (ret != GST_FLOW_OK) return ret;
  }
  return GST_FLOW_OK;
}

// A frame the library could not decode was concealed: say so on the bus,
// but not for every frame of a broken stream.
static void warn_bad_frame(GstMervoxDec *self, guint64 frame, gint n, gint len, gint need) {
  self->bad_frames++;
  GST_DEBUG_OBJECT(self, "frame %" G_GUINT64_FORMAT ": %s (%d of %d bytes), concealed", frame, mervox_strerror(n),
                   MIN(len, need), need);
  if (self->warned_at != G_MAXUINT64 && frame - self->warned_at < WARN_INTERVAL_FRAMES) return;
  GST_ELEMENT_WARNING(self, STREAM, DECODE,
                      ("%" G_GUINT64_FORMAT " G.723.1 frame(s) could not be decoded and were concealed",
                       self->bad_frames),
                      ("the last at frame %" G_GUINT64_FORMAT ": %s (%d of %d bytes)", frame, mervox_strerror(n),
                       MIN(len, need), need));
  self->bad_frames = 0;
  self->warned_at = frame;
}

// Decodes one frame (len bytes; fewer than it needs: concealed) as frame
// number index of the output.
static void decode_one(GstMervoxDec *self, const guint8 *frame, gsize len, guint64 index, gint16 *pcm) {
  const gint have = (gint)MIN(len, (gsize)G_MAXINT);
  const gint n = mervox_decode(self->dec, frame, have, pcm);
  if (n == MERVOX_BYTES_SID || n == MERVOX_BYTES_UNTRANSMITTED) {
    self->in_pause = TRUE;
  } else if (n > 0) {
    self->in_pause = FALSE;
  } else {
    // Concealed by the library; the stream goes on.
    warn_bad_frame(self, index, n, have, mervox_frame_bytes(frame[0]));
  }
}

static GstFlowReturn gst_mervox_dec_handle_frame(GstAudioDecoder *bdec, GstBuffer *buffer) {
  GstMervoxDec *self = GST_MERVOX_DEC(bdec);
  GstFlowReturn ret = GST_FLOW_OK;
  GstMapInfo map;
  gboolean postfilter;

  // Drain: nothing is held back but a byte stream's frame begun, which
  // only the end of the stream ends (see the EOS in sink_event).
  if (buffer == NULL) return GST_FLOW_OK;

  GST_OBJECT_LOCK(self);
  postfilter = self->postfilter;
  GST_OBJECT_UNLOCK(self);
  if (postfilter != self->postfilter_applied) {
    mervox_decoder_set_postfilter(self->dec, postfilter);
    self->postfilter_applied = postfilter;
  }

  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED, (NULL), ("could not map the input buffer"));
    return GST_FLOW_ERROR;
  }
  const gboolean bytestream = self->bytes_caps || self->bytes_segment;
  // A byte stream's buffers are not on the stream's time line.
  const GstClockTime pts = bytestream ? GST_CLOCK_TIME_NONE : GST_BUFFER_PTS(buffer);
  if (!GST_CLOCK_TIME_IS_VALID(self->stream_start)) {
    const GstSegment *seg = &bdec->input_segment;
    self->stream_start = GST_CLOCK_TIME_IS_VALID(pts)                                      ? pts
                         : seg->format == GST_FORMAT_TIME && GST_CLOCK_TIME_IS_VALID(seg->start) ? seg->start
                                                                                              : 0;
  }

  // A gap before this buffer (missing packets, a pause sent as nothing)
  // or, for an empty buffer, the base class handing over a GAP event: the
  // frames up to the buffer's start, or to the gap's end.
  guint64 fill = 0;
  if (self->started) {
    const gboolean gap_event = map.size == 0 && GST_CLOCK_TIME_IS_VALID(pts) && GST_BUFFER_DURATION_IS_VALID(buffer);
    const GstClockTime dur = GST_BUFFER_DURATION(buffer);
    fill = frames_before(self, !gap_event ? pts : dur < GST_CLOCK_TIME_NONE - pts ? pts + dur : GST_CLOCK_TIME_NONE);
  }
  GST_LOG_OBJECT(self, "buffer of %" G_GSIZE_FORMAT " bytes at %" GST_TIME_FORMAT ", frame %" G_GUINT64_FORMAT
                 " on the grid at %" GST_TIME_FORMAT ", lateness %" G_GINT64_FORMAT " ns%s", map.size,
                 GST_TIME_ARGS(pts), self->frames_out, GST_TIME_ARGS(grid_time(self, self->frames_out)),
                 self->lateness, GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT) ? ", DISCONT" : "");
  const gboolean plc = gst_audio_decoder_get_plc(bdec);
  if (fill > 0 && !self->in_pause && (fill > MAX_LOST_FRAMES || !plc)) {
    GST_DEBUG_OBJECT(self, "%" G_GUINT64_FORMAT " frames missing, not filled", fill);
    self->frames_out += fill;
    self->push_discont = TRUE;
    fill = 0;
  }

  // A byte stream's frame begun in the last buffer, finished from this one.
  const guint8 *data = map.data;
  gsize size = map.size;
  guint8 first[MERVOX_MAX_FRAME_BYTES];
  gsize first_len = 0;
  if (bytestream && self->carry_len > 0) {
    const gsize need = (gsize)mervox_frame_bytes(self->carry[0]);
    const gsize take = MIN(need - self->carry_len, size);
    memcpy(self->carry + self->carry_len, data, take);
    self->carry_len += take;
    data += take;
    size -= take;
    if (self->carry_len == need) {
      memcpy(first, self->carry, need);
      first_len = need;
      self->carry_len = 0;
    }
  }
  // Frames in the buffer, walked by their type codes. A last one cut short
  // is decoded (concealed) in framed input, kept for the next buffer in a
  // byte stream.
  guint64 frames = first_len > 0 ? 1 : 0;
  gsize whole = 0;
  while (whole < size) {
    const gsize need = (gsize)mervox_frame_bytes(data[whole]);
    if (bytestream && whole + need > size) break;
    whole += need;
    frames++;
  }
  if (whole < size) {
    memcpy(self->carry, data + whole, size - whole);
    self->carry_len = size - whole;
  }

  if (fill > 0) GST_DEBUG_OBJECT(self, "filling %" G_GUINT64_FORMAT " frames (%s)", fill, self->in_pause ? "pause" : "lost");
  ret = fill_long_gap(self, &fill, FALSE);
  if (ret != GST_FLOW_OK) {
    gst_buffer_unmap(buffer, &map);
    return ret;
  }
  if (fill + frames == 0) {
    gst_buffer_unmap(buffer, &map);
    return gst_audio_decoder_finish_frame(bdec, NULL, 1);
  }
  // What arrived is measured before the frames it brings are counted.
  if (frames > 0) {
    const guint64 filled = self->frames_out;
    self->frames_out += fill;
    note_lateness(self, pts);
    self->frames_out = filled;
  }
  GstBuffer *out = gst_audio_decoder_allocate_output_buffer(bdec, (gsize)((fill + frames) * FRAME_BYTES_OUT));
  GstMapInfo omap;
  gst_buffer_map(out, &omap, GST_MAP_WRITE);
  gint16 *pcm = (gint16 *)omap.data;
  fill_frames(self, fill, pcm);
  pcm += fill * MERVOX_FRAME_SAMPLES;

  gsize at = 0;
  for (guint64 k = 0; k < frames; k++, pcm += MERVOX_FRAME_SAMPLES) {
    const gboolean joined = k == 0 && first_len > 0;
    const guint8 *frame = joined ? first : data + at;
    const gsize len = joined ? first_len : size - at;
    decode_one(self, frame, len, self->frames_out + fill + k, pcm);
    if (!joined) at += (gsize)mervox_frame_bytes(frame[0]);
  }
  gst_buffer_unmap(out, &omap);
  gst_buffer_unmap(buffer, &map);

  self->started = TRUE;
  self->push_first = self->frames_out;
  self->push_frames = fill + frames;
  self->frames_out += fill + frames;
  return gst_audio_decoder_finish_frame(bdec, out, 1);
}

// Every buffer gets the time of its frames on the stream's grid: frame k
// starts k * 30 ms after frame 0, whatever jitter the input's timestamps
// had; filled gaps keep the output continuous, an unfilled one makes the
// next buffer DISCONT. This runs as the buffer leaves the element, after
// the base class stamped it.
static GstPadProbeReturn stamp_output(GstPad *pad, GstPadProbeInfo *info, gpointer user_data) {
  GstMervoxDec *self = GST_MERVOX_DEC(user_data);
  GstBuffer *buf = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  (void)pad;

  GST_BUFFER_PTS(buf) = grid_time(self, self->push_first);
  GST_BUFFER_DTS(buf) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DURATION(buf) = self->push_frames * MERVOX_FRAME_DURATION;
  GST_BUFFER_OFFSET(buf) = self->push_first * MERVOX_FRAME_SAMPLES;
  GST_BUFFER_OFFSET_END(buf) = (self->push_first + self->push_frames) * MERVOX_FRAME_SAMPLES;
  if (!self->pushed || self->push_discont)
    GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
  else
    GST_MINI_OBJECT_FLAGS(buf) &= ~(guint)GST_BUFFER_FLAG_DISCONT;
  self->pushed = TRUE;
  self->push_discont = FALSE;
  GST_PAD_PROBE_INFO_DATA(info) = buf;
  return GST_PAD_PROBE_OK;
}

// A segment in bytes means a byte stream (a file read as is): the base
// class, which takes time only, gets a time segment from 0 instead. Other
// formats are refused, once; the refused stream's EOS is not passed on, so
// that no sink prerolls on it after the error. At the end of a byte stream
// a frame cut short is decoded (concealed). At the end of a stream that ends in
// a pause, the frames up to the segment's stop (when it has one) are comfort
// noise, as untransmitted frames the sender never sent.
static gboolean gst_mervox_dec_sink_event(GstAudioDecoder *bdec, GstEvent *event) {
  GstMervoxDec *self = GST_MERVOX_DEC(bdec);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
    const GstSegment *seg = NULL;
    gst_event_parse_segment(event, &seg);
    self->bytes_segment = seg->format == GST_FORMAT_BYTES;
    if (seg->format == GST_FORMAT_BYTES) {
      GstSegment time;
      gst_segment_init(&time, GST_FORMAT_TIME);
      GstEvent *converted = gst_event_new_segment(&time);
      gst_event_set_seqnum(converted, gst_event_get_seqnum(event));
      gst_event_unref(event);
      event = converted;
    } else if (seg->format != GST_FORMAT_TIME) {
      // The source offers a sticky segment again with every buffer.
      if (!self->refused)
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("mervoxdec takes a stream in time or in bytes"),
                          ("a segment in %s", gst_format_get_name(seg->format)));
      self->refused = TRUE;
      gst_event_unref(event);
      return FALSE;
    }
    self->refused = FALSE;
  } else if (GST_EVENT_TYPE(event) == GST_EVENT_EOS && self->refused) {
    gst_event_unref(event);
    return TRUE;
  } else if (GST_EVENT_TYPE(event) == GST_EVENT_EOS && self->carry_len > 0) {
    GstBuffer *out = gst_audio_decoder_allocate_output_buffer(bdec, FRAME_BYTES_OUT);
    GstMapInfo omap;
    if (out != NULL && gst_buffer_map(out, &omap, GST_MAP_WRITE)) {
      decode_one(self, self->carry, self->carry_len, self->frames_out, (gint16 *)omap.data);
      gst_buffer_unmap(out, &omap);
      self->carry_len = 0;
      self->push_first = self->frames_out;
      self->push_frames = 1;
      self->frames_out++;
      self->started = TRUE;
      gst_pad_push(GST_AUDIO_DECODER_SRC_PAD(bdec), out);
    } else if (out != NULL) {
      gst_buffer_unref(out);
    }
  }
  if (GST_EVENT_TYPE(event) == GST_EVENT_EOS && self->started && self->in_pause) {
    const GstSegment *seg = &bdec->input_segment;
    if (seg->format == GST_FORMAT_TIME && GST_CLOCK_TIME_IS_VALID(seg->stop)) {
      guint64 fill = frames_before(self, seg->stop);
      if (fill > 0) GST_DEBUG_OBJECT(self, "filling %" G_GUINT64_FORMAT " frames of pause up to the end", fill);
      fill_long_gap(self, &fill, TRUE);
    }
  }
  return GST_AUDIO_DECODER_CLASS(gst_mervox_dec_parent_class)->sink_event(bdec, event);
}

// A hard flush (seek, FLUSH_STOP) starts a new stream; a soft one (a
// DISCONT buffer) keeps the decoder's memory, which conceals across it.
static void gst_mervox_dec_flush(GstAudioDecoder *bdec, gboolean hard) {
  GstMervoxDec *self = GST_MERVOX_DEC(bdec);
  if (!hard) return;
  if (self->dec != NULL) mervox_decoder_reset(self->dec);
  restart_stream(self);
}

static void gst_mervox_dec_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  GstMervoxDec *self = GST_MERVOX_DEC(object);

  switch (prop_id) {
    case PROP_POSTFILTER:
      GST_OBJECT_LOCK(self);
      self->postfilter = g_value_get_boolean(value);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_PLC:
      gst_audio_decoder_set_plc(GST_AUDIO_DECODER(self), g_value_get_boolean(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void gst_mervox_dec_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  GstMervoxDec *self = GST_MERVOX_DEC(object);

  switch (prop_id) {
    case PROP_POSTFILTER:
      GST_OBJECT_LOCK(self);
      g_value_set_boolean(value, self->postfilter);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_PLC:
      g_value_set_boolean(value, gst_audio_decoder_get_plc(GST_AUDIO_DECODER(self)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void gst_mervox_dec_finalize(GObject *object) {
  GstMervoxDec *self = GST_MERVOX_DEC(object);
  mervox_decoder_destroy(self->dec);
  self->dec = NULL;
  G_OBJECT_CLASS(gst_mervox_dec_parent_class)->finalize(object);
}

static void gst_mervox_dec_class_init(GstMervoxDecClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GstAudioDecoderClass *bdec_class = GST_AUDIO_DECODER_CLASS(klass);
  const GParamFlags flags = MERVOX_PARAM_FLAGS;

  gobject_class->set_property = gst_mervox_dec_set_property;
  gobject_class->get_property = gst_mervox_dec_get_property;
  gobject_class->finalize = gst_mervox_dec_finalize;

  g_object_class_install_property(
      gobject_class, PROP_POSTFILTER,
      g_param_spec_boolean("postfilter", "Postfilter",
                           "Apply the pitch and formant postfilter; off gives the bare synthesis. A change "
                           "while playing applies from the next buffer",
                           DEFAULT_POSTFILTER, flags));
  // The base class's property of the same name, with this element's
  // default: concealment is what a G.723.1 receiver wants.
  g_object_class_install_property(
      gobject_class, PROP_PLC,
      g_param_spec_boolean("plc", "Packet loss concealment",
                           "Fill gaps after speech (missing packets, GAP events) with concealed frames; off, "
                           "such gaps are left in the output. Gaps in a pause (after a SID or untransmitted "
                           "frame) are always filled with comfort noise: they are no loss",
                           DEFAULT_PLC, flags));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "mervox G.723.1 decoder", "Codec/Decoder/Audio",
      "Decodes G.723.1 (6.3 and 5.3 kbit/s, SID and untransmitted frames, one or several per buffer, or a "
      "byte stream) to 8000 Hz mono speech, concealing lost frames and filling pauses with comfort noise",
      "mervox developers");

  bdec_class->start = GST_DEBUG_FUNCPTR(gst_mervox_dec_start);
  bdec_class->stop = GST_DEBUG_FUNCPTR(gst_mervox_dec_stop);
  bdec_class->set_format = GST_DEBUG_FUNCPTR(gst_mervox_dec_set_format);
  bdec_class->handle_frame = GST_DEBUG_FUNCPTR(gst_mervox_dec_handle_frame);
  bdec_class->flush = GST_DEBUG_FUNCPTR(gst_mervox_dec_flush);
  bdec_class->sink_event = GST_DEBUG_FUNCPTR(gst_mervox_dec_sink_event);

  GST_DEBUG_CATEGORY_INIT(mervoxdec_debug, "mervoxdec", 0, "mervox G.723.1 decoder");
}

static void gst_mervox_dec_init(GstMervoxDec *self) {
  GstAudioDecoder *bdec = GST_AUDIO_DECODER(self);

  self->postfilter = DEFAULT_POSTFILTER;
  self->dec = NULL;
  restart_stream(self);
  gst_audio_decoder_set_plc(bdec, DEFAULT_PLC);
  gst_audio_decoder_set_drainable(bdec, TRUE);
  gst_audio_decoder_set_needs_format(bdec, TRUE);
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_AUDIO_DECODER_SINK_PAD(bdec));
  gst_pad_add_probe(GST_AUDIO_DECODER_SRC_PAD(bdec), GST_PAD_PROBE_TYPE_BUFFER, stamp_output, self, NULL);
}

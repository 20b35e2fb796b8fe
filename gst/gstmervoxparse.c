// SPDX-License-Identifier: BSD-3-Clause
// mervoxparse: whole G.723.1 frames out of any byte stream. Raw G.723.1
// has no sync word: a frame's first byte says how long it is (24, 20, 4 or
// 1 bytes), so the stream is walked from its start (the walk itself, free
// of GStreamer, is in gstmervoxwalk.c). A file whose first
// bytes are a RIFF/WAVE header has its header skipped and its frames taken
// up to the end of the data chunk. Frame k is stamped k * 30 ms and lasts
// 30 ms; a seek walks the frames from the nearest one already seen, so it
// always lands on a frame's start.
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "gstmervoxparse.h"

#include "gstmervoxcommon.h"
#include "gstmervoxwalk.h"
#include "mervox.h"

GST_DEBUG_CATEGORY_STATIC(mervoxparse_debug);
#define GST_CAT_DEFAULT mervoxparse_debug

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(MERVOX_G723_CAPS "; " MERVOX_G723_WAV_CAPS));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(MERVOX_G723_CAPS ", framed=(boolean)true"));

G_DEFINE_TYPE(GstMervoxParse, gst_mervox_parse, GST_TYPE_BASE_PARSE)

static gboolean gst_mervox_parse_start(GstBaseParse *parse) {
  GstMervoxParse *self = GST_MERVOX_PARSE(parse);
  mervox_walk_init(&self->walk);
  self->caps_set = FALSE;
  gst_base_parse_set_min_frame_size(parse, MERVOX_WALK_MAX_FRAME_BYTES);
  gst_base_parse_set_frame_rate(parse, 100, 3, 0, 0);  // 30 ms a frame
  return TRUE;
}

static GstFlowReturn gst_mervox_parse_handle_frame(GstBaseParse *parse, GstBaseParseFrame *frame, gint *skipsize) {
  GstMervoxParse *self = GST_MERVOX_PARSE(parse);
  const gboolean draining = GST_BASE_PARSE_DRAINING(parse);
  GstMapInfo map;

  if (!gst_buffer_map(frame->buffer, &map, GST_MAP_READ)) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED, (NULL), ("could not map the input buffer"));
    return GST_FLOW_ERROR;
  }
  GstFlowReturn ret = GST_FLOW_OK;
  MervoxWavHead head;
  gsize n = 0;
  switch (mervox_walk_step(&self->walk, frame->offset, map.data, map.size, draining, &n, &head)) {
    case MERVOX_STEP_NO_DATA:
      GST_ELEMENT_ERROR(self, STREAM, DEMUX, ("A WAV file without a data chunk"), ("%" G_GSIZE_FORMAT " bytes", map.size));
      ret = GST_FLOW_ERROR;
      break;
    case MERVOX_STEP_OTHER:
      GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE, ("A WAV file of something other than G.723.1 frames"),
                        ("format tag 0x%04x, G.723.1 is 0x0042", head.tag));
      ret = GST_FLOW_ERROR;
      break;
    case MERVOX_STEP_MORE:
      // (Before the end the base class hands over at least the longest
      // frame; a WAV header may want more.)
      gst_base_parse_set_min_frame_size(parse, (guint)MAX(n, MERVOX_WALK_MAX_FRAME_BYTES));
      break;
    case MERVOX_STEP_SKIP:
      if (frame->offset == 0)
        GST_DEBUG_OBJECT(self, "WAV file: frames from byte %" G_GSIZE_FORMAT ", %" G_GINT64_FORMAT " bytes",
                         head.data_start, (gint64)head.data_bytes);
      gst_base_parse_set_min_frame_size(parse, MERVOX_WALK_MAX_FRAME_BYTES);
      *skipsize = (gint)n;
      break;
    case MERVOX_STEP_FRAME: {
      if (!self->caps_set) {
        GstCaps *caps = gst_caps_from_string(MERVOX_G723_CAPS ", framed=(boolean)true");
        gst_pad_set_caps(GST_BASE_PARSE_SRC_PAD(parse), caps);
        gst_caps_unref(caps);
        self->caps_set = TRUE;
      }
      const gsize want = (gsize)mervox_frame_bytes(map.data[0]);
      if (n < want)
        GST_WARNING_OBJECT(self, "the stream ends inside a frame (%" G_GSIZE_FORMAT " of its %" G_GSIZE_FORMAT " bytes)",
                           n, want);
      gst_buffer_unmap(frame->buffer, &map);
      return gst_base_parse_finish_frame(parse, frame, (gint)n);
    }
  }
  gst_buffer_unmap(frame->buffer, &map);
  return ret;
}

// Every seek in time is made accurate: the base class then walks the
// frames from the last one it has indexed at or before the target (from
// the start, at first) instead of guessing a byte offset from the mean
// bitrate, which lands inside a frame and misreads all that follows.
static gboolean gst_mervox_parse_src_event(GstBaseParse *parse, GstEvent *event) {
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    gdouble rate;
    GstFormat format;
    GstSeekFlags flags;
    GstSeekType start_type, stop_type;
    gint64 start, stop;
    gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
    if (format == GST_FORMAT_TIME && !(flags & GST_SEEK_FLAG_ACCURATE)) {
      GstEvent *accurate = gst_event_new_seek(rate, format, (GstSeekFlags)(flags | GST_SEEK_FLAG_ACCURATE), start_type,
                                              start, stop_type, stop);
      gst_event_set_seqnum(accurate, gst_event_get_seqnum(event));
      gst_event_unref(event);
      event = accurate;
    }
  }
  return GST_BASE_PARSE_CLASS(gst_mervox_parse_parent_class)->src_event(parse, event);
}

static void gst_mervox_parse_class_init(GstMervoxParseClass *klass) {
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GstBaseParseClass *parse_class = GST_BASE_PARSE_CLASS(klass);

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "mervox G.723.1 parser", "Codec/Parser/Audio",
      "Cuts a G.723.1 byte stream (a raw .g723 file or a WAV file of format tag 0x0042) into whole frames "
      "by their type bits, stamped on the 30 ms grid",
      "mervox developers");

  parse_class->start = GST_DEBUG_FUNCPTR(gst_mervox_parse_start);
  parse_class->handle_frame = GST_DEBUG_FUNCPTR(gst_mervox_parse_handle_frame);
  parse_class->src_event = GST_DEBUG_FUNCPTR(gst_mervox_parse_src_event);

  GST_DEBUG_CATEGORY_INIT(mervoxparse_debug, "mervoxparse", 0, "mervox G.723.1 parser");
}

static void gst_mervox_parse_init(GstMervoxParse *self) {
  mervox_walk_init(&self->walk);
  self->caps_set = FALSE;
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_BASE_PARSE_SINK_PAD(GST_BASE_PARSE(self)));
}

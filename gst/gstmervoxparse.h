// SPDX-License-Identifier: BSD-3-Clause
// mervoxparse: a GstBaseParse that cuts a G.723.1 byte stream (a raw
// .g723 file, or the data of a WAV file with format tag 0x0042) into whole
// frames by their type bits, one frame per buffer, stamped on the 30 ms
// grid: audio/G723, framed=true, what mervoxdec takes.
#ifndef GST_MERVOX_PARSE_H
#define GST_MERVOX_PARSE_H

#include <gst/base/gstbaseparse.h>
#include <gst/gst.h>

#include "gstmervoxwalk.h"

G_BEGIN_DECLS

#define GST_TYPE_MERVOX_PARSE (gst_mervox_parse_get_type())
G_DECLARE_FINAL_TYPE(GstMervoxParse, gst_mervox_parse, GST, MERVOX_PARSE, GstBaseParse)

struct _GstMervoxParse {
  GstBaseParse parent;

  // Streaming state, touched by the streaming thread only.
  MervoxWalk walk;     // where a WAV file's frames end
  gboolean caps_set;   // the source caps have been set
};

G_END_DECLS

#endif

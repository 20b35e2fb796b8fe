// SPDX-License-Identifier: BSD-3-Clause
// Type finders for stored G.723.1: raw streams (audio/G723, framed=false)
// and WAV files with format tag 0x0042 (audio/x-mervox-g723-wav), so that
// decodebin and gst-play-1.0 plug mervoxparse and mervoxdec for them.
#ifndef GST_MERVOX_TYPEFIND_H
#define GST_MERVOX_TYPEFIND_H

#include <gst/gst.h>

G_BEGIN_DECLS

gboolean mervox_typefind_register(GstPlugin *plugin);

G_END_DECLS

#endif

// SPDX-License-Identifier: BSD-3-Clause
// The mervox GStreamer plugin: the elements mervoxenc, mervoxdec and
// mervoxparse, and type finders for stored G.723.1.
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include <gst/gst.h>

#include "gstmervoxdec.h"
#include "gstmervoxenc.h"
#include "gstmervoxparse.h"
#include "gstmervoxtypefind.h"

static gboolean plugin_init(GstPlugin *plugin) {
  return gst_element_register(plugin, "mervoxenc", GST_RANK_SECONDARY, GST_TYPE_MERVOX_ENC) &&
         gst_element_register(plugin, "mervoxdec", GST_RANK_SECONDARY, GST_TYPE_MERVOX_DEC) &&
         // Above the decoder, so that decodebin frames a byte stream first.
         gst_element_register(plugin, "mervoxparse", GST_RANK_PRIMARY + 1, GST_TYPE_MERVOX_PARSE) &&
         mervox_typefind_register(plugin);
}

// The unquoted name becomes part of the exported descriptor symbol, which GStreamer looks up from
// the library's file name.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, mervox, "G.723.1 speech encoder and decoder", plugin_init,
                  MERVOX_GST_VERSION, "BSD", "mervox", "Unknown package origin")

// korvelsrc: the ZQ880 as a live GStreamer source of YUY2 frames, on the library's exports.
#pragma once

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_KORVEL_SRC (gst_korvel_src_get_type())
G_DECLARE_FINAL_TYPE(GstKorvelSrc, gst_korvel_src, GST, KORVEL_SRC, GstPushSrc)

// What the source does when the camera leaves the bus while it streams.
typedef enum {
    GST_KORVEL_SRC_UNPLUG_WAIT,   // wait for it and go on (the library plugs it in again)
    GST_KORVEL_SRC_UNPLUG_EOS,    // end the stream
    GST_KORVEL_SRC_UNPLUG_ERROR,  // post an error
} GstKorvelSrcUnplug;

#define GST_TYPE_KORVEL_SRC_UNPLUG (gst_korvel_src_unplug_get_type())
GType gst_korvel_src_unplug_get_type(void);

G_END_DECLS

// The korvel GStreamer plugin: the korvelsrc element.
#include <gst/gst.h>

#include "korvel_src.h"
#include "korvel_version.h"

namespace {

// Rank NONE keeps automatic source selection from picking the element, so a pipeline has to name
// korvelsrc itself.
gboolean PluginInit(GstPlugin* plugin) {
    return gst_element_register(plugin, "korvelsrc", GST_RANK_NONE, GST_TYPE_KORVEL_SRC);
}

}  // namespace

// GST_PLUGIN_DEFINE expands PACKAGE, so it must be defined first.
#define PACKAGE "korvel"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, korvel, "ZQ880 USB 2.0 camera", PluginInit,
                  KORVEL_VERSION_STRING, "MIT/X11", "korvel", "https://localhost/korvel")

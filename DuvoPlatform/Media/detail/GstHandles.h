#pragma once

// Owners of the GStreamer and GLib handles the media transport holds. Include before Qt:
// GLib's headers name a field `signals`, which Qt defines as a macro.

#include "DuvoKit/Core/CHandle.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

namespace duvo::gst {

// Elements and pipelines hold a plain reference (sunk, not floating): a bin takes its own.
using Element = CHandle<GstElement, gst_object_unref>;
using Pad = CHandle<GstPad, gst_object_unref>;
using Bus = CHandle<GstBus, gst_object_unref>;
using DataChannel = CHandle<GstWebRTCDataChannel, gst_object_unref>;
using Transceiver = CHandle<GstWebRTCRTPTransceiver, gst_object_unref>;
using ICE = CHandle<GstWebRTCICE, gst_object_unref>;
using Object = CHandle<GObject, g_object_unref>;

using Caps = CHandle<GstCaps, gst_caps_unref>;
using Message = CHandle<GstMessage, gst_message_unref>;
using Sample = CHandle<GstSample, gst_sample_unref>;
using Promise = CHandle<GstPromise, gst_promise_unref>;
using Structure = CHandle<GstStructure, gst_structure_free>;
using SDPMessage = CHandle<GstSDPMessage, gst_sdp_message_free>;
using SessionDescription = CHandle<GstWebRTCSessionDescription, gst_webrtc_session_description_free>;

using Text = CHandle<gchar, g_free>;
using Error = CHandle<GError, g_error_free>;
using ByteBlock = CHandle<GBytes, g_bytes_unref>;

// A new element with a plain reference of ours; empty when GStreamer lacks the factory.
inline Element makeElement(const char* factory) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (element) gst_object_ref_sink(element);
    return Element(element);
}

}  // namespace duvo::gst

#pragma once

#include <memory>

namespace duvo {

// Calls a C library's free function on a handle; a null handle is never passed to it.
template <auto Free>
struct CHandleFree {
    template <class T>
    void operator()(T* handle) const noexcept {
        Free(handle);
    }
};

// One owner for a C library's handle together with its free function, so that an early return
// or an exception can neither leak the handle nor free it twice:
//     CHandle<GstElement, gst_object_unref> element(gst_element_factory_make(...));
//     CHandle<char, g_free> text(g_strdup(...));
// The free function may take the handle's own type or void* (GLib, libplist, Xlib).
template <class T, auto Free>
using CHandle = std::unique_ptr<T, CHandleFree<Free>>;

}  // namespace duvo

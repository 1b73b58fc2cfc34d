// Owning handles for GLib objects and strings.
#pragma once

#include <glib-object.h>

#include <memory>

namespace marvolin::desktop::host {

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

}  // namespace marvolin::desktop::host

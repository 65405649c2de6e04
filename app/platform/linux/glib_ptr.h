#pragma once
// GLib's reference-counted and allocated values held by unique_ptr, freed the way each is made (the
// GLib twin of XcbPtr): a GVariant, a GObject, a GError, a gchar text.
#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace quintava::platform::lnx {

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

// A variant this code owns a reference of.
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
// Owns `value`: a reference given to the caller as it stands, a floating one once sunk.
inline VariantPtr take_variant(GVariant* value) { return VariantPtr(value ? g_variant_take_ref(value) : nullptr); }

template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using TextPtr = std::unique_ptr<gchar, GFree>;

}  // namespace quintava::platform::lnx

#pragma once

// Owning handles for GLib and libsecret objects. Internal to the keyring store and its tests:
// include it from .cpp files only, so glib stays out of the module's interface.
#include <libsecret/secret.h>

#include <memory>

namespace zorva::core::glib {

struct ObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
    void operator()(GError *error) const noexcept { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct HashTableUnref {
    void operator()(GHashTable *table) const noexcept { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ValueUnref {
    void operator()(SecretValue *value) const noexcept { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct VariantUnref {
    void operator()(GVariant *variant) const noexcept { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct GFree {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using StringPtr = std::unique_ptr<gchar, GFree>;

struct StrvFree {
    void operator()(gchar **strings) const noexcept { g_strfreev(strings); }
};
using StrvPtr = std::unique_ptr<gchar *, StrvFree>;

struct ItemListFree {
    void operator()(GList *list) const noexcept { g_list_free_full(list, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

} // namespace zorva::core::glib

/*
 * Reaches the keyring through libsecret's blocking calls, so that tests can inspect, create and
 * lock items independently of the code they test. The helpers that call libsecret hand it an empty
 * GError slot and pass that to check, which turns a failure into an exception. Results come back
 * in owning handles or as plain copies, so callers free nothing. defaultCollection serves
 * createItem and lockDefaultCollection, and what it returns can later be given to setDefaultAlias
 * to restore the alias. filesContaining stands apart: it only scans the file system and needs no
 * keyring.
 */
#pragma once

// Direct access to the test session's Secret Service, to look at and prepare items behind the
// store's back. Test code only: glib and libsecret stay out of the module's headers.
#include "ZorvaCore/Credentials/GLibHandles.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::core::tests::keyring {

using namespace glib;

using Attributes = std::map<std::string, std::string>;

// Throws with the GError's message; libsecret's messages hold no secrets.
inline void check(GError *error, std::string_view what) {
    if (error != nullptr) {
        // The text is copied first because error->message is freed together with the error.
        std::string message = std::string(what) + ": " + error->message;
        g_error_free(error);
        throw std::runtime_error(message);
    }
}

inline ObjectPtr<SecretService> service() {
    GError *error = nullptr;
    // The result is wrapped before the error is checked, so the handle already owns it if check
    // throws. The open session is what secret values are transferred through, as createItem needs.
    ObjectPtr<SecretService> result(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    check(error, "secret_service_get_sync");
    return result;
}

inline HashTablePtr table(const Attributes &attributes) {
    // The table frees its keys and values with g_free, so each string goes in as a g_strdup copy.
    // The table is thus independent of the map it was built from.
    HashTablePtr result(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    for (const auto &[name, value] : attributes) {
        g_hash_table_insert(result.get(), g_strdup(name.c_str()), g_strdup(value.c_str()));
    }
    return result;
}

inline ObjectPtr<SecretCollection> defaultCollection() {
    GError *error = nullptr;
    // A missing alias is not an error for libsecret: the result is then null and nothing is
    // thrown, so callers have to test for null. The temporary from service() lives until the end
    // of the full expression and so covers the blocking call.
    ObjectPtr<SecretCollection> result(secret_collection_for_alias_sync(
        service().get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    check(error, "secret_collection_for_alias_sync");
    return result;
}

// Holds copies only, so it stays valid after the libsecret objects it was read from are released.
struct Item {
    std::string path;
    bool locked;
    Attributes attributes;
};

// Every item, locked or not, whose attributes include the given ones.
inline std::vector<Item> items(const Attributes &attributes) {
    GError *error = nullptr;
    // Without SECRET_SEARCH_ALL libsecret returns just the first match, and duplicates would go
    // unnoticed. Neither unlocking nor loading of secrets is requested, so looking at items leaves
    // their lock state alone.
    const ItemListPtr found(secret_service_search_sync(
        service().get(), nullptr, table(attributes).get(), SECRET_SEARCH_ALL, nullptr, &error));
    check(error, "secret_service_search_sync");
    std::vector<Item> result;
    // No match gives a null list, which skips the loop and returns an empty vector.
    for (GList *node = found.get(); node != nullptr; node = node->next) {
        auto *item = static_cast<SecretItem *>(node->data);
        Item info{g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)),
                  secret_item_get_locked(item) != FALSE,
                  {}};
        // libsecret hands over a new table that the caller must release, unlike the item, which
        // stays owned by the list.
        const HashTablePtr all(secret_item_get_attributes(item));
        GHashTableIter iterator;
        gpointer name = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&iterator, all.get());
        while (g_hash_table_iter_next(&iterator, &name, &value)) {
            info.attributes.emplace(static_cast<const char *>(name),
                                    static_cast<const char *>(value));
        }
        result.push_back(std::move(info));
    }
    return result;
}

// An item made by someone other than the store, in the default collection.
inline void createItem(const Attributes &attributes, std::string_view bytes) {
    // The length is passed explicitly, so the bytes need no terminator and may be invalid UTF-8.
    const ValuePtr value(
        secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain"));
    GError *error = nullptr;
    // SECRET_ITEM_CREATE_NONE does not replace an item with equal attributes, so a second
    // identical call adds another one. A default collection must exist.
    const ObjectPtr<SecretItem> item(secret_item_create_sync(
        defaultCollection().get(), nullptr, table(attributes).get(), "made outside the store",
        value.get(), SECRET_ITEM_CREATE_NONE, nullptr, &error));
    check(error, "secret_item_create_sync");
}

inline void lockDefaultCollection() {
    const ObjectPtr<SecretCollection> collection = defaultCollection();
    // A one-element list on the stack: data, next, prev. It only borrows the collection, which is
    // why the handle above is a named variable, and it must not be passed to g_list_free.
    GList objects{collection.get(), nullptr, nullptr};
    GError *error = nullptr;
    secret_service_lock_sync(service().get(), &objects, nullptr, nullptr, &error);
    check(error, "secret_service_lock_sync");
}

// Points the default alias at the collection, or removes it for a null one.
inline void setDefaultAlias(SecretCollection *collection) {
    GError *error = nullptr;
    secret_service_set_alias_sync(service().get(), SECRET_COLLECTION_DEFAULT, collection, nullptr,
                                  &error);
    check(error, "secret_service_set_alias_sync");
}

// The files under `root` whose bytes contain `needle`.
inline std::vector<std::filesystem::path> filesContaining(const std::filesystem::path &root,
                                                          std::string_view needle) {
    std::vector<std::filesystem::path> result;
    std::error_code error;
    // With an error code, a root that cannot be opened yields the end iterator and so an empty
    // result instead of an exception.
    for (std::filesystem::recursive_directory_iterator
             it(root, std::filesystem::directory_options::skip_permission_denied, error),
         end;
         it != end; it.increment(error)) {
        // Skips directories, sockets and pipes. Opening a pipe for reading could block the test
        // for good.
        if (error || !it->is_regular_file(error)) {
            continue;
        }
        std::ifstream file(it->path(), std::ios::binary);
        // Reads the whole file as bytes, so the needle is also found next to NUL bytes or across
        // what would be line breaks.
        const std::string content{std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>()};
        if (content.find(needle) != std::string::npos) {
            result.push_back(it->path());
        }
    }
    return result;
}

} // namespace zorva::core::tests::keyring

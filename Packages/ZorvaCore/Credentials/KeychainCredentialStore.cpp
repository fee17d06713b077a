#include "ZorvaCore/Credentials/KeychainCredentialStore.hpp"

// The object-path calls answer in one round trip each, without building a proxy per item.
#define SECRET_API_SUBJECT_TO_CHANGE
#include "ZorvaCore/Credentials/CredentialError.hpp"
#include "ZorvaCore/Credentials/GLibHandles.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace zorva::core {
namespace {

using namespace glib;

// Generic items, matched on `service` and `account` alone, like keychain generic passwords.
const SecretSchema &genericSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.freedesktop.Secret.Generic";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return schema;
}

std::int32_t statusFor(const GError &error) {
    if (error.domain == SECRET_ERROR) {
        return error.code == SECRET_ERROR_IS_LOCKED ? keyringStatus::locked : keyringStatus::failed;
    }
    if (error.domain == G_DBUS_ERROR) {
        switch (error.code) {
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED:
            return keyringStatus::accessDenied;
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
            return keyringStatus::notAvailable;
        default:
            return keyringStatus::failed;
        }
    }
    // Remote errors that GLib does not know arrive as G_IO_ERROR_DBUS_ERROR; every other I/O
    // error means the bus connection failed, closed or timed out.
    if (error.domain == G_IO_ERROR && error.code != G_IO_ERROR_DBUS_ERROR &&
        error.code != G_IO_ERROR_CANCELLED) {
        return keyringStatus::notAvailable;
    }
    return keyringStatus::failed;
}

[[noreturn]] void fail(std::int32_t status) {
    // The shared service object may outlive its session (the daemon restarted, the bus went
    // away); the next operation connects afresh.
    if (status == keyringStatus::notAvailable || status == keyringStatus::failed) {
        secret_service_disconnect();
    }
    throw CredentialError::keychain(status);
}

[[noreturn]] void fail(GError *raw) {
    const ErrorPtr error(raw);
    fail(statusFor(*error));
}

// Runs a libsecret call that reports through a GError, and throws when it failed.
template <class Call>
auto checked(Call &&call) {
    GError *error = nullptr;
    auto result = std::forward<Call>(call)(&error);
    if (error != nullptr) {
        fail(error);
    }
    return result;
}

// The object was deleted since the search found it.
bool isGone(const GError &error) {
    return (error.domain == SECRET_ERROR && error.code == SECRET_ERROR_NO_SUCH_OBJECT) ||
           (error.domain == G_DBUS_ERROR && (error.code == G_DBUS_ERROR_UNKNOWN_OBJECT ||
                                             error.code == G_DBUS_ERROR_UNKNOWN_METHOD));
}

// Like `checked`, but nothing when the object the call is about is gone.
template <class Call>
auto checkedUnlessGone(Call &&call) -> std::optional<decltype(call(nullptr))> {
    GError *raw = nullptr;
    auto result = std::forward<Call>(call)(&raw);
    if (raw != nullptr) {
        const ErrorPtr error(raw);
        if (isGone(*error)) {
            return std::nullopt;
        }
        fail(statusFor(*error));
    }
    return result;
}

void requireCarriable(std::string_view name) {
    if (name.find('\0') != std::string_view::npos || !text::isValidUTF8(name)) {
        throw CredentialError::keychain(keyringStatus::invalidName);
    }
}

ObjectPtr<SecretService> connect() {
    // Whatever keeps the bus or the service from opening, there is none to talk to.
    GError *raw = nullptr;
    const ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    const ErrorPtr busError(raw);
    if (bus == nullptr || busError != nullptr) {
        fail(keyringStatus::notAvailable);
    }
    // The process's shared session bus connection would end the whole process when the bus
    // goes away; a missing keyring must not take the application with it.
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

    raw = nullptr;
    ObjectPtr<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    const ErrorPtr serviceError(raw);
    if (service == nullptr || serviceError != nullptr) {
        fail(keyringStatus::notAvailable);
    }
    return service;
}

HashTablePtr attributesFor(const std::string &service, const std::string *account) {
    HashTablePtr attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(service.c_str()));
    if (account != nullptr) {
        g_hash_table_insert(attributes.get(), g_strdup("account"), g_strdup(account->c_str()));
    }
    return attributes;
}

// One property of an object of the service, read afresh (cached proxy properties go stale
// where no GLib main loop runs); null when the object is gone.
VariantPtr property(SecretService *service, const char *path, const char *interface,
                    const char *name) {
    GDBusProxy *proxy = G_DBUS_PROXY(service);
    const auto reply = checkedUnlessGone([&](GError **error) {
        return g_dbus_connection_call_sync(
            g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path,
            "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
    });
    if (!reply) {
        return nullptr;
    }
    const VariantPtr owner(*reply);
    GVariant *value = nullptr;
    g_variant_get(owner.get(), "(v)", &value);
    return VariantPtr(value);
}

// The items that match the service (and the account, when one is given), by object path.
struct Matches {
    std::vector<std::string> unlocked;
    // A match is locked, or nothing matched while the default collection is locked: what the
    // service holds cannot be known, which is not the same as holding nothing.
    bool locked = false;
    // Looked up only when nothing matched; empty when the service has no default collection.
    std::string defaultCollection;
};

Matches search(SecretService *service, const HashTablePtr &attributes) {
    gchar **unlockedPaths = nullptr;
    gchar **lockedPaths = nullptr;
    checked([&](GError **error) {
        return secret_service_search_for_dbus_paths_sync(service, &genericSchema(),
                                                         attributes.get(), nullptr, &unlockedPaths,
                                                         &lockedPaths, error);
    });
    const StrvPtr unlocked(unlockedPaths);
    const StrvPtr locked(lockedPaths);

    Matches matches;
    for (gchar **path = unlocked.get(); path != nullptr && *path != nullptr; ++path) {
        matches.unlocked.emplace_back(*path);
    }
    matches.locked = locked != nullptr && *locked != nullptr;
    if (matches.unlocked.empty() && !matches.locked) {
        const StringPtr alias(checked([&](GError **error) {
            return secret_service_read_alias_dbus_path_sync(service, SECRET_COLLECTION_DEFAULT,
                                                            nullptr, error);
        }));
        if (alias != nullptr) {
            matches.defaultCollection = alias.get();
            const VariantPtr isLocked =
                property(service, alias.get(), "org.freedesktop.Secret.Collection", "Locked");
            if (isLocked == nullptr ||
                !g_variant_is_of_type(isLocked.get(), G_VARIANT_TYPE_BOOLEAN)) {
                fail(keyringStatus::failed);
            }
            matches.locked = g_variant_get_boolean(isLocked.get());
        }
    }
    return matches;
}

// A connection to the Secret Service and the items it holds for the service (and the account,
// when one is given).
struct Lookup {
    ObjectPtr<SecretService> service;
    Matches matches;
};

Lookup lookUp(const std::string &service, const std::string *account) {
    requireCarriable(service);
    if (account != nullptr) {
        requireCarriable(*account);
    }
    Lookup found{connect(), {}};
    found.matches = search(found.service.get(), attributesFor(service, account));
    return found;
}

void deleteUnlessLocked(const Lookup &found) {
    if (found.matches.locked) {
        fail(keyringStatus::locked);
    }
    for (const std::string &path : found.matches.unlocked) {
        // One that is gone already is what was asked for.
        (void)checkedUnlessGone([&](GError **error) {
            return secret_service_delete_item_dbus_path_sync(found.service.get(), path.c_str(),
                                                             nullptr, error);
        });
    }
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(std::string service)
    : m_service(std::move(service)) {}

std::optional<std::string> KeychainCredentialStore::secret(std::string_view account) const {
    const std::string name(account);
    const Lookup found = lookUp(m_service, &name);
    if (found.matches.unlocked.empty()) {
        if (found.matches.locked) {
            fail(keyringStatus::locked);
        }
        return std::nullopt;
    }
    const auto read = checkedUnlessGone([&](GError **error) {
        return secret_service_get_secret_for_dbus_path_sync(
            found.service.get(), found.matches.unlocked.front().c_str(), nullptr, error);
    });
    if (!read) {
        return std::nullopt;
    }
    // No data for an item that is there: the service would not hand it out.
    const ValuePtr value(*read);
    if (value == nullptr) {
        fail(keyringStatus::failed);
    }
    gsize length = 0;
    const gchar *bytes = secret_value_get(value.get(), &length);
    const std::string_view data(bytes, length);
    if (!text::isValidUTF8(data)) {
        return std::nullopt;
    }
    return held(std::string(data));
}

void KeychainCredentialStore::setSecret(std::string_view secret, std::string_view account) {
    const std::string stored = storedForm(secret);
    const std::string name(account);
    const Lookup found = lookUp(m_service, &name);
    const Matches &matches = found.matches;
    const ObjectPtr<SecretService> &service = found.service;
    if (matches.locked) {
        fail(keyringStatus::locked);
    }
    const ValuePtr value(
        secret_value_new(stored.data(), static_cast<gssize>(stored.size()), "text/plain"));
    if (!matches.unlocked.empty()) {
        for (const std::string &path : matches.unlocked) {
            const ObjectPtr<SecretItem> item(checked([&](GError **error) {
                return secret_item_new_for_dbus_path_sync(service.get(), path.c_str(),
                                                          SECRET_ITEM_NONE, nullptr, error);
            }));
            checked([&](GError **error) {
                return secret_item_set_secret_sync(item.get(), value.get(), nullptr, error);
            });
        }
        return;
    }
    if (matches.defaultCollection.empty()) {
        fail(keyringStatus::noDefaultCollection);
    }

    HashTablePtr properties(g_hash_table_new_full(
        g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref)));
    const std::string label = name + " (" + m_service + ")";
    g_hash_table_insert(properties.get(), const_cast<char *>("org.freedesktop.Secret.Item.Label"),
                        g_variant_ref_sink(g_variant_new_string(label.c_str())));
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&builder, "{ss}", "service", m_service.c_str());
    g_variant_builder_add(&builder, "{ss}", "account", name.c_str());
    g_hash_table_insert(properties.get(),
                        const_cast<char *>("org.freedesktop.Secret.Item.Attributes"),
                        g_variant_ref_sink(g_variant_builder_end(&builder)));
    // Replace: an item another thread added meanwhile is overwritten, not doubled.
    const StringPtr created(checked([&](GError **error) {
        return secret_service_create_item_dbus_path_sync(
            service.get(), matches.defaultCollection.c_str(), properties.get(), value.get(),
            SECRET_ITEM_CREATE_REPLACE, nullptr, error);
    }));
    if (created == nullptr) {
        fail(keyringStatus::failed);
    }
}

void KeychainCredentialStore::removeSecret(std::string_view account) {
    const std::string name(account);
    deleteUnlessLocked(lookUp(m_service, &name));
}

std::vector<std::string> KeychainCredentialStore::accounts() const {
    const Lookup found = lookUp(m_service, nullptr);
    if (found.matches.locked) {
        fail(keyringStatus::locked);
    }
    std::vector<std::string> names;
    for (const std::string &path : found.matches.unlocked) {
        const VariantPtr attributes = property(found.service.get(), path.c_str(),
                                               "org.freedesktop.Secret.Item", "Attributes");
        if (attributes == nullptr ||
            !g_variant_is_of_type(attributes.get(), G_VARIANT_TYPE("a{ss}"))) {
            continue;
        }
        const gchar *account = nullptr;
        if (g_variant_lookup(attributes.get(), "account", "&s", &account)) {
            names.emplace_back(account);
        }
    }
    std::sort(names.begin(), names.end());
    // Items of one account in two collections name it once.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

void KeychainCredentialStore::removeAll() {
    deleteUnlessLocked(lookUp(m_service, nullptr));
}

} // namespace zorva::core

/*
 * Keeps secrets in the desktop's secret service through libsecret, one item per pair of service
 * and account. Each operation builds an attribute table, makes a blocking call with it, frees what
 * it allocated and only then turns a reported GError into an exception. The service name is the
 * same for every call of a store, so the account alone tells its items apart.
 */
#include "DuvoPlatform/Secrets/KeychainStore.h"

#include <libsecret/secret.h>

namespace duvo {

namespace {

// Generic items keyed by service and account, like a generic password of a keychain.
const SecretSchema* schema() {
    // The attribute names must match the keys that `attributes` inserts, and the entry with a null
    // name ends the list. With SECRET_SCHEMA_NONE the schema's name takes part in matching too, so
    // changing it would hide items already stored.
    static const SecretSchema instance = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &instance;
}

// The caller owns the table and must unref it. It frees its keys and values with g_free, which is
// why even the literal names are duplicated.
GHashTable* attributes(const std::string& service, const std::string& account) {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strdup(service.c_str()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(account.c_str()));
    return table;
}

// Takes ownership of the error: code and message are copied out before it is freed, and a null
// message becomes an empty one.
[[noreturn]] void fail(GError* error) {
    const auto status = static_cast<std::int32_t>(error->code);
    std::string message = error->message ? error->message : "";
    g_error_free(error);
    throw SecretError::keychain(status, message);
}

}  // namespace

std::optional<Bytes> KeychainStore::read(std::string_view account) const {
    GHashTable* query = attributes(service_, std::string(account));
    GError* error = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(schema(), query, nullptr, &error);
    // Released before the error check, because `fail` throws and would skip it.
    g_hash_table_unref(query);
    if (error) fail(error);
    if (!value) return std::nullopt;  // no such item: not an error
    gsize length = 0;
    // The pointer belongs to `value`, so the bytes are copied before the unref below. The explicit
    // length keeps zero bytes inside a secret.
    const gchar* data = secret_value_get(value, &length);
    Bytes bytes(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + length);
    secret_value_unref(value);
    return bytes;
}

void KeychainStore::write(const Bytes& value, std::string_view account) const {
    GHashTable* query = attributes(service_, std::string(account));
    // The length is passed along, so the data needs no terminator; libsecret makes its own copy of
    // the bytes.
    SecretValue* secret = secret_value_new(reinterpret_cast<const gchar*>(value.data()),
                                           static_cast<gssize>(value.size()), "application/octet-stream");
    // The label is only what a keyring program displays; lookups go by the attributes.
    const std::string label = service_ + " " + std::string(account);
    GError* error = nullptr;
    // Storing replaces the item with the same attributes, or adds it when there is none.
    secret_password_storev_binary_sync(schema(), query, SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr,
                                       &error);
    // Both are released on success and failure alike, ahead of the throw.
    secret_value_unref(secret);
    g_hash_table_unref(query);
    if (error) fail(error);
}

void KeychainStore::remove(std::string_view account) const {
    GHashTable* query = attributes(service_, std::string(account));
    GError* error = nullptr;
    secret_password_clearv_sync(schema(), query, nullptr, &error);  // false, no error: nothing to remove
    g_hash_table_unref(query);
    if (error) fail(error);
}

}  // namespace duvo

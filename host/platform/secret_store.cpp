#include "platform/secret_store.hpp"

// The item-by-path calls are marked unstable, though unchanged since libsecret 0.18.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "core/handle.hpp"

namespace quill::platform {
namespace {

// Items are found by their two attributes alone, whatever schema stored them.
const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "com.kestrelbyte.drafting.Password",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

using secret_value_ptr = handle<SecretValue*, secret_value_unref>;
using item_list_ptr = g_list_ptr<g_object_unref>;

SecretFailure classify(const GError* error) {
  // A call that failed without saying why: a prompt that was dismissed.
  if (!error) return SecretFailure::access_refused;
  if (error->domain == SECRET_ERROR) {
    switch (error->code) {
      case SECRET_ERROR_IS_LOCKED:
      case SECRET_ERROR_NO_SUCH_OBJECT: return SecretFailure::access_refused;
      default: return SecretFailure::failure;
    }
  }
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID: return SecretFailure::access_refused;
      default: return SecretFailure::failure;
    }
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CANCELLED:
      case G_IO_ERROR_PERMISSION_DENIED:
      case G_IO_ERROR_READ_ONLY:
      case G_IO_ERROR_CLOSED: return SecretFailure::access_refused;
      default: return SecretFailure::failure;
    }
  }
  return SecretFailure::failure;
}

// The service proxy; not reaching it means the keychain is not available.
std::expected<g_object_ptr<SecretService>, SecretFailure> service() {
  g_error_ptr error;
  auto s =
      g_object_ptr<SecretService>::adopt(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
  if (!s) return std::unexpected(SecretFailure::access_refused);
  return s;
}

struct Query {
  std::string service;
  std::string account;
  g_hash_table_ptr attributes{g_hash_table_new(g_str_hash, g_str_equal)};

  Query(std::string_view s, std::string_view a) : service(s), account(a) {
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), service.data());
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"), account.data());
  }
};

// An item found by the search that another command has deleted since: the
// service no longer knows its object (gnome-keyring answers UnknownMethod).
// Paths are reused, so a second search can't tell.
bool item_gone(const GError* error) {
  if (!error) return false;
  if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_NO_SUCH_OBJECT;
  return error->domain == G_DBUS_ERROR &&
         (error->code == G_DBUS_ERROR_UNKNOWN_METHOD || error->code == G_DBUS_ERROR_UNKNOWN_OBJECT);
}

// Every matching item, locked ones included: the search never unlocks, so a
// locked item can be told apart from a missing one.
std::expected<item_list_ptr, SecretFailure> search(SecretService* s, const Query& query, SecretSearchFlags extra) {
  g_error_ptr error;
  // An item deleted while the search reads it fails the whole search; look again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    item_list_ptr items(secret_service_search_sync(s, key_schema(), query.attributes.get(),
                                                   static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | extra), nullptr,
                                                   error.out()));
    if (!error) return items;
    if (!item_gone(error.get())) break;
  }
  return std::unexpected(classify(error.get()));
}

SecretItem* first(const item_list_ptr& items) { return items ? SECRET_ITEM(items.get()->data) : nullptr; }

}  // namespace

std::expected<void, SecretFailure> store_secret(std::string_view service_name, std::string_view account,
                                                std::string_view bytes) {
  auto s = service();
  if (!s) return std::unexpected(s.error());
  Query query(service_name, account);
  secret_value_ptr value(secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain"));
  g_error_ptr error;

  auto found = search(s->get(), query, SECRET_SEARCH_NONE);
  if (found && first(*found)) {
    SecretItem* item = first(*found);
    if (secret_item_get_locked(item)) return std::unexpected(SecretFailure::access_refused);
    if (secret_item_set_secret_sync(item, value.get(), nullptr, error.out())) return {};
    if (!item_gone(error.get())) return std::unexpected(classify(error.get()));
  }
  // Created by hand rather than with secret_service_store: that one answers a
  // locked collection with an unlock prompt, which can wait forever and would
  // hold a worker; a locked keychain refuses access here as it does for reading.
  auto collection = g_object_ptr<SecretCollection>::adopt(secret_collection_for_alias_sync(
      s->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
  if (!collection) return std::unexpected(error ? classify(error.get()) : SecretFailure::access_refused);
  if (secret_collection_get_locked(collection.get())) return std::unexpected(SecretFailure::access_refused);
  // Created by path, with no item proxy: loading a proxy for the new item
  // fails when a delete running at the same time has already removed it,
  // though the store itself succeeded.
  // The label is the service name, the way the macOS keychain names an item without one.
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", query.service.c_str());
  g_variant_builder_add(&attributes, "{ss}", "account", query.account.c_str());
  g_hash_table_ptr properties(
      g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref)));
  g_hash_table_insert(properties.get(), const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                      g_variant_ref_sink(g_variant_new_string(query.service.c_str())));
  g_hash_table_insert(properties.get(), const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                      g_variant_ref_sink(g_variant_builder_end(&attributes)));
  g_char_ptr created(secret_service_create_item_dbus_path_sync(
      s->get(), g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get())), properties.get(), value.get(),
      SECRET_ITEM_CREATE_NONE, nullptr, error.out()));
  if (!created) return std::unexpected(classify(error.get()));
  return {};
}

std::expected<std::string, SecretFailure> read_secret(std::string_view service_name, std::string_view account) {
  auto s = service();
  if (!s) return std::unexpected(s.error());
  Query query(service_name, account);
  auto found = search(s->get(), query, SECRET_SEARCH_LOAD_SECRETS);
  if (!found) return std::unexpected(found.error());
  SecretItem* item = first(*found);
  if (!item) return std::unexpected(SecretFailure::no_item);
  if (secret_item_get_locked(item)) return std::unexpected(SecretFailure::access_refused);

  secret_value_ptr value(secret_item_get_secret(item));
  if (!value) {
    g_error_ptr error;
    if (!secret_item_load_secret_sync(item, nullptr, error.out()))
      return std::unexpected(item_gone(error.get()) ? SecretFailure::no_item : classify(error.get()));
    value = secret_value_ptr(secret_item_get_secret(item));
    if (!value) return std::unexpected(SecretFailure::failure);
  }
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  return std::string(data, length);
}

std::expected<void, SecretFailure> delete_secret(std::string_view service_name, std::string_view account) {
  auto s = service();
  if (!s) return std::unexpected(s.error());
  Query query(service_name, account);
  auto found = search(s->get(), query, SECRET_SEARCH_NONE);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(SecretFailure::no_item);
  for (GList* it = found->get(); it; it = it->next) {
    auto* item = SECRET_ITEM(it->data);
    if (secret_item_get_locked(item)) return std::unexpected(SecretFailure::access_refused);
    g_error_ptr error;
    if (!secret_item_delete_sync(item, nullptr, error.out()) && !item_gone(error.get()))
      return std::unexpected(classify(error.get()));
  }
  return {};
}

}  // namespace quill::platform

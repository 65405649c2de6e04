#include "platform/machine/secret_service_credentials.h"

#include <libsecret/secret.h>

#include <mutex>
#include <string>

namespace quintava::platform {

namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "app.quintava.Credential";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// The unique bus name that owns the Secret Service now; empty when none does, or the session bus
// cannot be reached. Asking does not start the service.
std::string service_owner() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return {};
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      &error);
  g_object_unref(bus);
  g_clear_error(&error);
  if (!reply) return {};
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string name = owner ? owner : "";
  g_variant_unref(reply);
  return name;
}

// The library keeps one connection to the service per process, made with the owner of the moment:
// when the keyring daemon restarts, every request would still go to the owner that is gone. Before
// each request the owner is looked up; when it changed, the library lets its connection go and the
// request makes a new one.
void follow_service_owner() {
  static std::mutex lock;
  static std::string known;
  std::string owner = service_owner();
  std::lock_guard guard(lock);
  if (owner == known) return;
  if (!known.empty()) secret_service_disconnect();
  known = std::move(owner);
}

// Whether the store holds the entry but cannot give its secret because it is locked (the user has
// not unlocked the keyring, or refused to).
bool entry_locked(const std::string& service, const std::string& name) {
  GHashTable* attributes =
      secret_attributes_build(credential_schema(), "service", service.c_str(), "entry", name.c_str(), nullptr);
  GError* error = nullptr;
  GList* items = secret_service_search_sync(nullptr, credential_schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  g_clear_error(&error);
  bool locked = false;
  for (GList* item = items; item; item = item->next) locked = locked || secret_item_get_locked(SECRET_ITEM(item->data));
  g_list_free_full(items, g_object_unref);
  return locked;
}

// Takes over a GError and gives its message.
std::string take_error(GError* error) {
  std::string message = error && error->message ? error->message : "credential store error";
  if (error) g_error_free(error);
  return message;
}

}  // namespace

CredentialRead SecretServiceCredentials::read(std::string_view service, std::string_view name) {
  std::string s(service), n(name);
  follow_service_owner();
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(credential_schema(), nullptr, &error, "service", s.c_str(),
                                                          "entry", n.c_str(), nullptr);
  if (error) return {std::nullopt, take_error(error)};
  // Nothing: no such entry, or one the locked keyring keeps (the unlock prompt was refused or could
  // not be shown).
  if (!value) {
    if (entry_locked(s, n)) return {std::nullopt, "the keyring is locked", true};
    return {};
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  CredentialRead result{std::string(bytes, length), {}};
  secret_value_unref(value);
  return result;
}

std::optional<std::string> SecretServiceCredentials::store(std::string_view service, std::string_view name,
                                                           std::string_view secret) {
  std::string s(service), n(name);
  std::string label = s + " " + n;
  follow_service_owner();
  SecretValue* value = secret_value_new(secret.empty() ? "" : secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  gboolean ok = secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                  nullptr, &error, "service", s.c_str(), "entry", n.c_str(), nullptr);
  secret_value_unref(value);
  if (!ok || error) return take_error(error);
  return std::nullopt;
}

std::optional<std::string> SecretServiceCredentials::remove(std::string_view service, std::string_view name) {
  std::string s(service), n(name);
  follow_service_owner();
  GError* error = nullptr;
  secret_password_clear_sync(credential_schema(), nullptr, &error, "service", s.c_str(), "entry", n.c_str(), nullptr);
  if (error) return take_error(error);
  return std::nullopt;
}

}  // namespace quintava::platform

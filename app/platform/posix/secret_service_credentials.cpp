/*
 * Keeps secrets in the desktop's secret service through libsecret's blocking calls, each entry
 * found by its "service" and "entry" attributes. Read, store and remove share one schema, and each
 * turns a GError into a message that it hands back.
 */
#include "platform/posix/secret_service_credentials.h"

#include <libsecret/secret.h>

#include <string>

namespace quintava::platform {

namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "app.quintava.Credential";
    // Matching goes by the attributes alone, so an entry stored under another schema name is found
    // too.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The null name ends the attribute list.
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Takes over a GError and gives its message.
std::string take_error(GError* error) {
  std::string message = error && error->message ? error->message : "credential store error";
  if (error) g_error_free(error);
  return message;
}

}  // namespace

CredentialRead SecretServiceCredentials::read(std::string_view service, std::string_view name) {
  // A string_view need not end in a zero byte, which the C strings passed below must.
  std::string s(service), n(name);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(credential_schema(), nullptr, &error, "service", s.c_str(),
                                                          "entry", n.c_str(), nullptr);
  if (error) return {std::nullopt, take_error(error)};
  // Neither a value nor an error means there is no such entry, so both parts of the result stay
  // empty.
  if (!value) return {};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Copies by length, so zero bytes survive, and before the unref, which may free `bytes`.
  CredentialRead result{std::string(bytes, length), {}};
  secret_value_unref(value);
  return result;
}

std::optional<std::string> SecretServiceCredentials::store(std::string_view service, std::string_view name,
                                                           std::string_view secret) {
  std::string s(service), n(name);
  std::string label = s + " " + n;
  // An empty view may hold a null pointer, so a literal is passed in its place.
  SecretValue* value = secret_value_new(secret.empty() ? "" : secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  gboolean ok = secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                  nullptr, &error, "service", s.c_str(), "entry", n.c_str(), nullptr);
  secret_value_unref(value);
  // A failure that sets no error still gives the general text of `take_error`.
  if (!ok || error) return take_error(error);
  return std::nullopt;
}

std::optional<std::string> SecretServiceCredentials::remove(std::string_view service, std::string_view name) {
  std::string s(service), n(name);
  GError* error = nullptr;
  secret_password_clear_sync(credential_schema(), nullptr, &error, "service", s.c_str(), "entry", n.c_str(), nullptr);
  // The call's false result also means that nothing matched, so only the error counts and removing
  // an absent entry succeeds.
  if (error) return take_error(error);
  return std::nullopt;
}

}  // namespace quintava::platform

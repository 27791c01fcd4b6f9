#include "platform/SecretStore.h"

#include <libsecret/secret.h>

namespace talvex::platform::secretStore {

namespace {

const SecretSchema* talvexSchema() {
    static const SecretSchema schema = {
        "org.talvex.ApiKey",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

[[noreturn]] void throwError(GError* error) {
    const int code = error ? error->code : -1;
    std::string message = error && error->message ? error->message : "";
    if (error) g_error_free(error);
    throw SecretStoreError(code, std::move(message));
}

bool isValidUTF8(const std::string& s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

}  // namespace

void save(const std::string& value, const std::string& label, const std::string& service,
          const std::string& account) {
    // Replacing the old item first keeps exactly one item per service and account.
    GError* error = nullptr;
    secret_password_clear_sync(talvexSchema(), nullptr, &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (error) g_error_free(error);  // like the delete before an add: its result does not matter
    error = nullptr;
    // The value is stored as its bytes; secret_password_store takes a C string.
    const gboolean ok =
        secret_password_store_sync(talvexSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                   &error, "service", service.c_str(), "account", account.c_str(), nullptr);
    if (!ok || error) throwError(error);
}

std::optional<std::string> read(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(talvexSchema(), nullptr, &error, "service", service.c_str(),
                                                "account", account.c_str(), nullptr);
    if (error) throwError(error);
    if (!secret) return std::nullopt;  // no such item
    std::string value = secret;
    secret_password_free(secret);
    if (!isValidUTF8(value)) return std::nullopt;
    return value;
}

void remove(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    // Returns FALSE without an error when nothing matched: that is success.
    secret_password_clear_sync(talvexSchema(), nullptr, &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (error) throwError(error);
}

}  // namespace talvex::platform::secretStore

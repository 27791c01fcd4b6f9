#include "config/KeychainStore.h"

#include "platform/PlatformText.h"

#include <libsecret/secret.h>

#include <cstdlib>

namespace talvex {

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
    const std::string message = error && error->message ? error->message : "";
    if (error) g_error_free(error);
    throw KeychainStoreError(code, message);
}

bool isValidUTF8(const std::string& s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

}  // namespace

KeychainStoreError::KeychainStoreError(int code, const std::string& message)
    : std::runtime_error(message.empty()
                             ? std::string(platformText::keyringErrorPrefix) + std::to_string(code) + ")."
                             : std::string(platformText::keyringErrorPrefix) + std::to_string(code) + "): " + message),
      code_(code) {}

namespace KeychainStore {

void save(const std::string& value, const std::string& service, const std::string& account) {
    // Replacing the old item first keeps exactly one item per service and account.
    GError* error = nullptr;
    secret_password_clear_sync(talvexSchema(), nullptr, &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (error) g_error_free(error);  // like the delete before an add: its result does not matter
    error = nullptr;
    const std::string label = "Talvex Gemini API Key";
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

}  // namespace KeychainStore

std::optional<std::string> lookupGeminiAPIKey(const FlowConfig& config) {
    if (const char* env = std::getenv(config.apiKeyEnvVar.c_str()); env && *env) return std::string(env);
    try {
        auto stored = KeychainStore::read(config.keychainService, config.keychainAccount);
        if (stored && !stored->empty()) return stored;
    } catch (const KeychainStoreError&) {
        // An unreadable keyring counts as no key; the caller reports the missing key.
    }
    return std::nullopt;
}

std::string lookupOpenAIAPIKey(const FlowConfig& config) {
    try {
        return KeychainStore::read(config.keychainService, kOpenAIKeychainAccount).value_or("");
    } catch (const KeychainStoreError&) {
        return "";
    }
}

}  // namespace talvex

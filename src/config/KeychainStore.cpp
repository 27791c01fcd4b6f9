#include "config/KeychainStore.h"

#include "core/PlatformText.h"
#include "platform/SecretStore.h"

#include <cstdlib>

namespace talvex {

KeychainStoreError::KeychainStoreError(int code, const std::string& message)
    : std::runtime_error(message.empty()
                             ? std::string(platformText::keyringErrorPrefix) + std::to_string(code) + ")."
                             : std::string(platformText::keyringErrorPrefix) + std::to_string(code) + "): " + message),
      code_(code) {}

namespace KeychainStore {

namespace {
// Runs one secret-store call, turning its failure into the keyring error users see.
template <typename Call>
auto keyring(Call&& call) {
    try {
        return call();
    } catch (const platform::secretStore::SecretStoreError& e) {
        throw KeychainStoreError(e.code(), e.message());
    }
}
}  // namespace

void save(const std::string& value, const std::string& service, const std::string& account) {
    keyring([&] { platform::secretStore::save(value, "Talvex Gemini API Key", service, account); });
}

std::optional<std::string> read(const std::string& service, const std::string& account) {
    return keyring([&] { return platform::secretStore::read(service, account); });
}

void remove(const std::string& service, const std::string& account) {
    keyring([&] { platform::secretStore::remove(service, account); });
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

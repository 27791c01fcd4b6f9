#pragma once
// API keys in the desktop keyring (the platform secret store), each an
// item with two attributes, service and account. Stateless and thread-safe.
#include "config/FlowConfig.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace talvex {

class KeychainStoreError : public std::runtime_error {
public:
    // code: the GError code; message: its text, possibly empty.
    KeychainStoreError(int code, const std::string& message);
    [[nodiscard]] int code() const { return code_; }

private:
    int code_;
};

namespace KeychainStore {
// Any thread. Replaces any item with the same service and account.
void save(const std::string& value, const std::string& service, const std::string& account);
// Any thread. No value when the item does not exist or is not valid UTF-8.
std::optional<std::string> read(const std::string& service, const std::string& account);
// Any thread. A missing item is not an error.
void remove(const std::string& service, const std::string& account);
}  // namespace KeychainStore

inline constexpr const char* kOpenAIKeychainAccount = "openai_api_key";

// The Gemini key: the environment variable named by apiKeyEnvVar when set and
// non-empty, else the keyring item; nothing when neither has a key.
std::optional<std::string> lookupGeminiAPIKey(const FlowConfig& config);
// The OpenAI key from the keyring; empty when missing or unreadable.
std::string lookupOpenAIAPIKey(const FlowConfig& config);

}  // namespace talvex

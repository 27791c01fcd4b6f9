#pragma once
// API keys in the desktop keyring (the platform secret store), each an
// item with two attributes, service and account. Stateless and thread-safe.
#include "config/FlowConfig.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace talvex {

// What the HUD and the key commands say when the keyring does not answer in
// time (locked, its unlock prompt waiting, or its daemon hung).
inline constexpr const char* kKeyringLockedMessage = "Keyring locked \u2014 unlock it, or set GEMINI_API_KEY";

class KeychainStoreError : public std::runtime_error {
public:
    // code: the GError code; message: its text, possibly empty.
    KeychainStoreError(int code, const std::string& message);
    // The keyring did not answer in time: kKeyringLockedMessage.
    static KeychainStoreError unanswered();
    [[nodiscard]] int code() const { return code_; }
    [[nodiscard]] bool isUnanswered() const { return unanswered_; }

private:
    KeychainStoreError(int code, const std::string& what, bool unanswered);
    int code_;
    bool unanswered_ = false;
};

namespace KeychainStore {
// Any thread. Replaces any item with the same service and account.
void save(const std::string& value, const std::string& service, const std::string& account);
// Any thread. No value when the item does not exist or is not valid UTF-8.
std::optional<std::string> read(const std::string& service, const std::string& account);
// Any thread. A missing item is not an error.
void remove(const std::string& service, const std::string& account);
// Any thread, once at start: called (on the calling thread of the keyring
// call) the first time the keyring does not answer, and again only after it
// answered in between.
void onUnansweredKeyring(std::function<void()> notice);
// Any thread. True within 30 s of a call the keyring did not answer, unless
// it answered since.
bool recentlyUnanswered();
}  // namespace KeychainStore

inline constexpr const char* kOpenAIKeychainAccount = "openai_api_key";

// The Gemini key: the environment variable named by apiKeyEnvVar when set and
// non-empty, else the keyring item; nothing when neither has a key. A keyring
// that did not answer is not asked again for 30 s (each call would wait).
std::optional<std::string> lookupGeminiAPIKey(const FlowConfig& config);
// The OpenAI key from the keyring; empty when missing or unreadable.
std::string lookupOpenAIAPIKey(const FlowConfig& config);

}  // namespace talvex

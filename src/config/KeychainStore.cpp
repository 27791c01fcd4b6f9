/*
 * Wraps each platform secret-store call (save, read, remove) so that its failures come out as
 * KeychainStoreError, and records whether the keyring last failed to answer. One mutex guards the
 * notice callback, the flag saying the notice was given, and the time of the last unanswered call.
 * A call that returns clears the flag; an unanswered one sets it and stamps the time. The key
 * lookups ask recentlyUnanswered first, so they skip the keyring for 30 seconds after it went
 * silent, and they treat any keyring error as no key.
 */
#include "config/KeychainStore.h"

#include "core/PlatformText.h"
#include "platform/SecretStore.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <type_traits>

namespace talvex {

// The text is the prefix, the code, then ")." when the message is empty, or "): " and the message
// otherwise; for example, code 4 with message "x" ends in "4): x".
KeychainStoreError::KeychainStoreError(int code, const std::string& message)
    : std::runtime_error(message.empty()
                             ? std::string(platformText::keyringErrorPrefix) + std::to_string(code) + ")."
                             : std::string(platformText::keyringErrorPrefix) + std::to_string(code) + "): " + message),
      code_(code) {}

KeychainStoreError::KeychainStoreError(int code, const std::string& what, bool unanswered)
    : std::runtime_error(what), code_(code), unanswered_(unanswered) {}

// Code -1 with the flag set lets callers tell this case from a real error code.
KeychainStoreError KeychainStoreError::unanswered() { return {-1, kKeyringLockedMessage, true}; }

namespace KeychainStore {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQuietAfterNoAnswer = std::chrono::seconds(30);

std::mutex noticeMutex;
std::function<void()> unansweredNotice;  // guarded by noticeMutex
bool noticeGiven = false;                // guarded by noticeMutex
Clock::time_point unansweredAt{};        // guarded by noticeMutex; epoch: never

// Runs one secret-store call, turning its failure into the keyring error users see.
template <typename Call>
auto keyring(Call&& call) {
    try {
        // Only a call that returns clears the flag, so the next unanswered call fires the notice
        // again; ordinary errors leave the flag as it is.
        auto answered = [] {
            std::lock_guard lock(noticeMutex);
            noticeGiven = false;
        };
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            answered();
        } else {
            auto result = call();
            answered();
            return result;
        }
    } catch (const platform::secretStore::SecretStoreError& e) {
        // Ordinary failures keep their code and text and leave the notice state untouched.
        if (!e.unanswered()) throw KeychainStoreError(e.code(), e.message());
        std::function<void()> notice;
        {
            std::lock_guard lock(noticeMutex);
            unansweredAt = Clock::now();
            // The callback is copied under the lock and run after the lock is released, so a
            // notice that calls back into this module does not block on the non-recursive mutex.
            if (!noticeGiven) notice = unansweredNotice;
            noticeGiven = true;
        }
        if (notice) notice();
        throw KeychainStoreError::unanswered();
    }
}

}  // namespace

bool recentlyUnanswered() {
    std::lock_guard lock(noticeMutex);
    // Both parts are needed: any answered call clears noticeGiven, so a success within the 30 s
    // ends the quiet period early.
    return noticeGiven && Clock::now() - unansweredAt < kQuietAfterNoAnswer;
}

void onUnansweredKeyring(std::function<void()> notice) {
    std::lock_guard lock(noticeMutex);
    unansweredNotice = std::move(notice);
}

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
    // While the keyring is known to be silent it is skipped, since each attempt would wait again.
    if (KeychainStore::recentlyUnanswered()) return std::nullopt;
    try {
        auto stored = KeychainStore::read(config.keychainService, config.keychainAccount);
        // An empty stored item counts as no key, so the function falls through to nothing.
        if (stored && !stored->empty()) return stored;
    } catch (const KeychainStoreError&) {
        // An unreadable keyring counts as no key; the caller reports the missing key.
    }
    return std::nullopt;
}

std::string lookupOpenAIAPIKey(const FlowConfig& config) {
    if (KeychainStore::recentlyUnanswered()) return "";
    try {
        return KeychainStore::read(config.keychainService, kOpenAIKeychainAccount).value_or("");
    } catch (const KeychainStoreError&) {
        return "";
    }
}

}  // namespace talvex

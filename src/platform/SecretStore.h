#pragma once
// The desktop's secret store (Secret Service on Linux): items found by two
// attributes, service and account. Stateless and thread-safe.
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace talvex::platform::secretStore {

// A failure of the secret store itself: its error code and text (possibly empty).
class SecretStoreError : public std::runtime_error {
public:
    SecretStoreError(int code, std::string message, bool unanswered = false)
        : std::runtime_error(message), code_(code), message_(std::move(message)), unanswered_(unanswered) {}
    [[nodiscard]] int code() const { return code_; }
    [[nodiscard]] const std::string& message() const { return message_; }
    // The store did not answer within kDeadlineSeconds: it is locked (waiting
    // for an unlock prompt) or not answering at all.
    [[nodiscard]] bool unanswered() const { return unanswered_; }

private:
    int code_;
    std::string message_;
    bool unanswered_;
};

// The longest one call (a save is two) waits for the store; then it is cancelled.
inline constexpr double kDeadlineSeconds = 4.0;

// Any thread. Replaces any item with the same service and account; `label` is
// what keyring managers show for it.
void save(const std::string& value, const std::string& label, const std::string& service,
          const std::string& account);
// Any thread. No value when the item does not exist or is not valid UTF-8 text.
std::optional<std::string> read(const std::string& service, const std::string& account);
// Any thread. A missing item is not an error.
void remove(const std::string& service, const std::string& account);

}  // namespace talvex::platform::secretStore

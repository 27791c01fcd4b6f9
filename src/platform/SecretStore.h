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
    SecretStoreError(int code, std::string message)
        : std::runtime_error(message), code_(code), message_(std::move(message)) {}
    [[nodiscard]] int code() const { return code_; }
    [[nodiscard]] const std::string& message() const { return message_; }

private:
    int code_;
    std::string message_;
};

// Any thread. Replaces any item with the same service and account; `label` is
// what keyring managers show for it.
void save(const std::string& value, const std::string& label, const std::string& service,
          const std::string& account);
// Any thread. No value when the item does not exist or is not valid UTF-8 text.
std::optional<std::string> read(const std::string& service, const std::string& account);
// Any thread. A missing item is not an error.
void remove(const std::string& service, const std::string& account);

}  // namespace talvex::platform::secretStore

#include "platform/SecretStore.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

// A cancellable that a watchdog cancels once the deadline passes: a locked
// keyring waits for its unlock prompt without end, a hung daemon never answers.
class Deadline {
public:
    Deadline() : cancellable_(g_cancellable_new()) {
        watchdog_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (!finished_.wait_for(lock, std::chrono::duration<double>(kDeadlineSeconds), [this] { return done_; }))
                g_cancellable_cancel(cancellable_);
        });
    }
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        finished_.notify_all();
        watchdog_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    [[nodiscard]] GCancellable* cancellable() const { return cancellable_; }
    // Throws for `error` (freeing it): unanswered when the deadline cancelled the call.
    [[noreturn]] void fail(GError* error) const {
        if (g_cancellable_is_cancelled(cancellable_)) {
            if (error) g_error_free(error);
            throw SecretStoreError(-1, "the keyring did not answer", true);
        }
        throwError(error);
    }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    std::thread watchdog_;
};

}  // namespace

void save(const std::string& value, const std::string& label, const std::string& service,
          const std::string& account) {
    // Replacing the old item first keeps exactly one item per service and account.
    const Deadline deadline;
    GError* error = nullptr;
    secret_password_clear_sync(talvexSchema(), deadline.cancellable(), &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (error && g_cancellable_is_cancelled(deadline.cancellable())) deadline.fail(error);
    if (error) g_error_free(error);  // like the delete before an add: its result does not matter
    error = nullptr;
    const Deadline storeDeadline;
    // The value is stored as its bytes; secret_password_store takes a C string.
    const gboolean ok = secret_password_store_sync(talvexSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   value.c_str(), storeDeadline.cancellable(), &error, "service",
                                                   service.c_str(), "account", account.c_str(), nullptr);
    if (!ok || error) storeDeadline.fail(error);
}

std::optional<std::string> read(const std::string& service, const std::string& account) {
    const Deadline deadline;
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(talvexSchema(), deadline.cancellable(), &error, "service",
                                                service.c_str(), "account", account.c_str(), nullptr);
    if (error) deadline.fail(error);
    if (!secret) return std::nullopt;  // no such item
    std::string value = secret;
    secret_password_free(secret);
    if (!isValidUTF8(value)) return std::nullopt;
    return value;
}

void remove(const std::string& service, const std::string& account) {
    const Deadline deadline;
    GError* error = nullptr;
    // Returns FALSE without an error when nothing matched: that is success.
    secret_password_clear_sync(talvexSchema(), deadline.cancellable(), &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (error) deadline.fail(error);
}

}  // namespace talvex::platform::secretStore

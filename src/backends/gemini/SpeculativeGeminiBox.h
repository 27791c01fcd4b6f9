#pragma once
// Shared between the dictation job and a speculative formatting task: the
// transcript sent early, its formatted result, and a signal when the task is
// done. Held by shared_ptr, since the task may outlive the job's wait.
#include "core/Semaphore.h"
#include "backends/gemini/GeminiClient.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace talvex {

class SpeculativeGeminiBox {
public:
    // Set by the job before the task starts; empty when none was started.
    std::string transcript;

    // Task thread: stores the result (nothing on failure), then signals once.
    void finish(std::optional<std::string> formatted) {
        {
            std::lock_guard lock(mutex_);
            result_ = std::move(formatted);
        }
        semaphore_.signal();
    }
    // Job thread: waits up to `seconds` for the task to finish.
    [[nodiscard]] bool waitFor(double seconds) { return semaphore_.waitFor(seconds); }
    // Any thread. Absent until the task succeeded.
    [[nodiscard]] std::optional<std::string> result() const {
        std::lock_guard lock(mutex_);
        return result_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> result_;
    Semaphore semaphore_{0};
};

// Job thread. Stores the transcript in the box and formats it on the global
// pool with copies of the configuration and context; the box is finished
// whether the call succeeds or not.
void startSpeculativeFormatting(const std::shared_ptr<GeminiClient>& client,
                                const std::shared_ptr<SpeculativeGeminiBox>& box, const std::string& transcript,
                                const FlowConfig& config, const DictationContext& context,
                                const std::optional<std::string>& profileContext);

}  // namespace talvex

/*
 * Starts formatting a transcript early on the global pool and leaves the outcome in the shared
 * box, where the dictation job waits for it.
 */
#include "backends/gemini/SpeculativeGeminiBox.h"

#include "core/GlobalPool.h"

namespace talvex {

void startSpeculativeFormatting(const std::shared_ptr<GeminiClient>& client,
                                const std::shared_ptr<SpeculativeGeminiBox>& box, const std::string& transcript,
                                const FlowConfig& config, const DictationContext& context,
                                const std::optional<std::string>& profileContext) {
    box->transcript = transcript;
    // Every capture is a copy or a shared_ptr, so the task does not depend on the caller's
    // arguments staying alive.
    globalAsync([client, box, transcript, config, context, profileContext] {
        std::optional<std::string> formatted;
        try {
            formatted = client->transformDictatedText(transcript, config, context, profileContext);
        } catch (const std::exception&) {
            // A failed speculation only costs the wait; the job formats again.
        }
        // Reached after success or a caught std::exception, so the waiting job is woken with a
        // result or with nothing.
        box->finish(std::move(formatted));
    });
}

}  // namespace talvex

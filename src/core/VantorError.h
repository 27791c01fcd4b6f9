/*
 * Declares a std::runtime_error subclass whose only constructor is private, so instances come from
 * the named factories. Each factory pairs a Kind with an optional payload and the description that
 * what() returns. hudMessage turns the what() text of any exception into a short label.
 */
#pragma once
// The service-level errors and the short HUD text for any error.
#include <stdexcept>
#include <string>

namespace talvex {

class VantorError : public std::runtime_error {
public:
    // There is one value per factory, so callers can branch on kind() instead of parsing the
    // description.
    enum class Kind {
        missingGeminiAPIKey,
        transcriptionFailed,
        failedToCreateEventTap,
        failedToStartRecording,
        transcriptionTimeout,
        emptyTranscription,
        invalidServerResponse,
        incompleteCommandResult,
        parakeetNotConfigured,
    };

    static VantorError missingGeminiAPIKey(const std::string& envVar);
    static VantorError transcriptionFailed(const std::string& message);
    static VantorError failedToCreateEventTap();
    static VantorError failedToStartRecording();
    static VantorError transcriptionTimeout();
    static VantorError emptyTranscription();
    static VantorError invalidServerResponse();
    static VantorError incompleteCommandResult();
    static VantorError parakeetNotConfigured();

    [[nodiscard]] Kind kind() const { return kind_; }
    // The payload: envVar for missingGeminiAPIKey, message for transcriptionFailed.
    [[nodiscard]] const std::string& payload() const { return payload_; }
    // Returns a copy of what(), which holds the description given at construction.
    [[nodiscard]] std::string description() const { return what(); }

private:
    // Private so that the description for each Kind is fixed by its factory; the payload is empty
    // for every kind except the two noted above.
    VantorError(Kind kind, std::string payload, const std::string& description)
        : std::runtime_error(description), kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::string payload_;
};

// The short HUD text for an error's description.
std::string hudMessage(const std::string& errorDescription);
// Accepts any std::exception, not just VantorError, since it only matches on what().
inline std::string hudMessage(const std::exception& error) { return hudMessage(std::string(error.what())); }

}  // namespace talvex

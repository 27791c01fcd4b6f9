#pragma once
// The transcription engines, registered once, in the order of the tray's
// submenu and the Settings list, and the dictation's local fallback rule.
// Adding an engine: its file in backends/engines/ and its line in the table
// of EngineRegistry.cpp (plus its value in the configuration's encoding).
//
// Threads: every member from any thread. add and remove are meant for
// start-up and tests; an engine handed out stays alive while it is held.
#include "backends/engines/TranscriptionEngine.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace talvex {

using EnginePtr = std::shared_ptr<const TranscriptionEngine>;

class EngineRegistry {
public:
    // The built-in engines.
    static EngineRegistry& shared();

    EngineRegistry() = default;
    EngineRegistry(const EngineRegistry&) = delete;
    EngineRegistry& operator=(const EngineRegistry&) = delete;

    // Adds an engine at the end; one with the same value is replaced in place.
    void add(EnginePtr engine);
    void remove(TranscriptionBackend value);

    [[nodiscard]] std::vector<EnginePtr> engines() const;
    // The engine of a configuration value; an unknown value gets the first engine.
    [[nodiscard]] EnginePtr engine(TranscriptionBackend value) const;

    // The engines that stand in for a dictation, in the order they are tried.
    [[nodiscard]] std::vector<EnginePtr> localFallbackChain() const;
    // The text of a dictation that the language model did not format: for an
    // engine that falls back locally, the first stand-in along the chain;
    // for any other, its own text formatted locally under its name.
    [[nodiscard]] EngineTranscript localFallback(const TranscriptionEngine& chosen, const StandInRequest& request) const;

    // A history entry's stored label as it is shown: an engine's former name
    // ("Apple Speech") reads as its name; any other label is unchanged.
    [[nodiscard]] std::string currentLabel(const std::string& storedLabel) const;

private:
    mutable std::mutex lock_;
    std::vector<EnginePtr> engines_;  // guarded by lock_
};

// The engine of a configuration value in the shared registry.
EnginePtr engineFor(TranscriptionBackend value);

}  // namespace talvex

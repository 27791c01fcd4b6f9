/*
 * Default behaviour for engines that do not override it. The file status is a blue HUD line naming
 * the engine. File and chunk transcription throw a runtime_error whose message names the engine
 * and tells the user to pick another backend. Choosing an engine, and checking whether it is
 * chosen, both compare config.transcriptionBackend with value().
 */
#include "backends/engines/TranscriptionEngine.h"

#include <stdexcept>

namespace talvex {

// Engines override this to change the colour, for example green for the platform recogniser and
// teal for whisper.cpp.
TranscriptionEngine::Status TranscriptionEngine::fileStatus() const {
    return {"Transcribing (" + std::string(name()) + ")\u2026", SystemColor::blue};
}

EngineTranscript TranscriptionEngine::transcribeFile(const std::filesystem::path&, const FlowConfig&,
                                                     const DictationContext&, const EngineServices&) const {
    // The message is meant for the user, so it names the engine and the menu where another backend
    // can be chosen.
    throw std::runtime_error(std::string(name()) +
                             " transcription is not available in this build. Choose another backend under Backend "
                             "in the Talvex menu.");
}

std::string TranscriptionEngine::transcribeChunk(const std::filesystem::path&, const FlowConfig&,
                                                 const DictationContext&, const EngineServices&) const {
    // Per the header contract, a failed chunk then waits with its audio kept.
    throw std::runtime_error(std::string(name()) +
                             " cannot transcribe meetings in this build. Choose another backend in the Talvex menu.");
}

// The offered model and key flag are ignored, so engines that offer models override this.
void TranscriptionEngine::choose(FlowConfig& config, const OfferedModel*, bool) const {
    config.transcriptionBackend = value();
}

// Only the backend value is compared, so any offered model passed in counts as chosen.
bool TranscriptionEngine::isChosen(const FlowConfig& config, const OfferedModel*) const {
    return config.transcriptionBackend == value();
}

}  // namespace talvex

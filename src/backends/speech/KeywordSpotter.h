#pragma once
// Keyword spotting on the local US-English model: the engine listens for a
// few fixed phrases only, which costs far less than full recognition and
// ignores everything else said near the microphone. Used by the wake-word
// listener.
#include "backends/speech/SpeechRecognizer.h"

#include <string>
#include <vector>

namespace talvex {

class KeywordSpotter final : public SpeechRecognizer {
public:
    // `phrases`: lower-case words separated by single spaces.
    explicit KeywordSpotter(std::vector<std::string> phrases) : phrases_(std::move(phrases)) {}

    // Any thread; blocks while the model loads (about a second, once). The
    // words of `phrase` the model's dictionary cannot spell, in order. When
    // the model cannot be loaded, `error` says why and nothing is returned.
    static std::vector<std::string> unspellableWords(const std::string& phrase, std::string& error);
    // The detection threshold of a phrase of `phones` phones: short phrases
    // sound like parts of many other words and need stronger evidence.
    static double thresholdForPhones(int phones);

    [[nodiscard]] std::string engineName() const override { return "PocketSphinx"; }
    [[nodiscard]] std::string localeIdentifier() const override { return "en-US"; }
    [[nodiscard]] bool isAvailable() const override;
    [[nodiscard]] bool supportsOnDeviceRecognition() const override { return true; }
    // The transcript is every phrase detected so far, in the order spoken,
    // joined with single spaces: it only ever grows. Partial results follow
    // each new detection (checked every 40 ms of audio).
    std::shared_ptr<SpeechRecognitionTask> recognitionTask(bool reportPartialResults,
                                                           SpeechResultHandler handler) override;

private:
    std::vector<std::string> phrases_;
};

}  // namespace talvex

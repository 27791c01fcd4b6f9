#pragma once
// The local recogniser: PocketSphinx with the US-English model, which serves
// every English locale. Decoders are loaded once and kept for the process.
#include "backends/speech/SpeechRecognizer.h"

#include <filesystem>
#include <string>
#include <vector>

namespace talvex {

class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    explicit PocketSphinxRecognizer(std::string locale) : locale_(std::move(locale)) {}

    // Any thread; returns at once. Loads the first decoder in the background.
    static void preload();
    // Any thread. Blocks until the first decoder is loaded (or failed); true
    // when it is usable.
    static bool waitUntilLoaded();
    // The model folder: $TALVEX_POCKETSPHINX_MODEL when set, else Debian's.
    static std::filesystem::path modelDirectory();
    // The search settings of dictation decoders (command-line style pairs).
    static const std::vector<std::string>& searchSettings();

    [[nodiscard]] std::string engineName() const override { return "PocketSphinx"; }
    [[nodiscard]] std::string localeIdentifier() const override { return locale_; }
    [[nodiscard]] bool isAvailable() const override;
    [[nodiscard]] bool supportsOnDeviceRecognition() const override { return true; }
    std::shared_ptr<SpeechRecognitionTask> recognitionTask(bool reportPartialResults,
                                                           SpeechResultHandler handler) override;

private:
    std::string locale_;
};

}  // namespace talvex

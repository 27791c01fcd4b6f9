// Command mode, the AI utilities and the history transforms (see CommandsController.h).
#include "app/CommandsController.h"
#include "backends/gemini/AudioProcessing.h"
#include "backends/gemini/GeminiClient.h"
#include "backends/gemini/GeminiClientCache.h"
#include "commands/SelectionCopy.h"
#include "config/UsedRanges.h"
#include "core/SteadyClock.h"
#include "core/Threading.h"
#include "core/VantorError.h"
#include "hud/VisualCueHUD.h"
#include "input/AccessibilityInspector.h"
#include "input/CommandModeListener.h"
#include "pipeline/DictationContextCapture.h"
#include "pipeline/TalvexTone.h"
#include "platform/Clipboard.h"
#include "platform/Workspace.h"
#include "ui/MenuBarController.h"

#include <fstream>
#include <iostream>
#include <iterator>

namespace talvex {

namespace {

void printLine(const std::string& line) { std::cout << line << std::endl; }

// Deletes a recording and ignores any error, including a file that is already gone, so the cleanup
// paths can call it more than once.
void removeQuietly(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

// Loads the whole recording as raw bytes for the upload. A file that cannot be opened throws, and
// processCommandMode's handler turns that into a red HUD.
std::string readRecording(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("Could not read the recording " + file.string() + ".");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Moves the message into the queued job, so a worker thread can request a HUD change that then
// runs on the main thread.
void showOnMain(std::string message, SystemColor color, std::optional<double> autoHide) {
    runOnMain([message = std::move(message), color, autoHide] { VisualCueHUD::shared().show(message, color, autoHide); });
}

// Elapsed milliseconds on the steady clock, truncated toward zero: a start 0.0495 s ago gives 49.
std::int64_t millisecondsSince(double steadyStart) {
    return static_cast<std::int64_t>((steadySeconds() - steadyStart) * 1000.0);
}

}  // namespace

// config_ binds to the configuration owned by parts_, so later changes to it are seen here. parts_
// is declared before config_, so it is initialised first as this requires.
CommandsController::CommandsController(std::shared_ptr<ServiceParts> parts, Links links)
    : parts_(std::move(parts)), config_(parts_->config()), links_(std::move(links)) {}

CommandsController::~CommandsController() = default;

void CommandsController::showHUD(const std::string& message, SystemColor color, std::optional<double> autoHide) const {
    VisualCueHUD::shared().show(message, color, autoHide);
}

// ---- Command mode: the listener ------------------------------------------------------

void CommandsController::startCommandModeListenerIfNeeded() {
    // Only one listener exists at a time; restartCommandModeListener resets it before calling
    // this.
    if (commandModeListener_) return;
    const std::int64_t key = config_.commandModeKeyCode;
    // A clashing key leaves command mode without a listener and prints nothing, so
    // hasCommandModeListener stays false.
    if (commandKeyClashesWithHotkey(key, config_.hotkey)) return;
    // The command key is a lone modifier: a desktop shortcut (portal) cannot carry it.
    if (links_.keySourceKind() == KeySourceKind::portal) {
        printLine(std::string(platformText::commandKeyUnavailableWithPortal));
        return;
    }
    std::weak_ptr<CommandsController> weak = weak_from_this();
    // The listener gets the raw key code and the modifier flag derived from it. Its three
    // callbacks map onto startCommandMode, stopCommandMode and cancelCommandMode.
    auto listener = std::make_unique<CommandModeListener>(
        static_cast<int>(key), commandModeFlag(static_cast<int>(key)),
        [weak] {
            if (auto self = weak.lock()) self->startCommandMode();
        },
        [weak] {
            if (auto self = weak.lock()) self->stopCommandMode();
        },
        [weak] {
            if (auto self = weak.lock()) self->cancelCommandMode();
        },
        // The same kind of source as the hotkey's: on Wayland the devices, else X11.
        links_.keySourceKind() == KeySourceKind::evdev ? makeEvdevKeySource() : nullptr);
    // A listener that fails to start is destroyed when this returns, and commandModeListener_
    // stays empty, so a later call tries again.
    try {
        listener->start();
    } catch (const std::exception& e) {
        printLine(std::string("Command Mode listener unavailable: ") + e.what());
        return;
    }
    // Stored only after start() succeeded.
    commandModeListener_ = std::move(listener);
    printLine("Command Mode listener ready (hold keyCode " + std::to_string(key) + " to rewrite selected text).");
}

void CommandsController::restartCommandModeListener() {
    // Cancels before resetting, so an active command releases the recorder and restarts the wake
    // word listener as cancelCommandMode does.
    if (commandModeActive_) cancelCommandMode();
    commandModeListener_.reset();
    startCommandModeListenerIfNeeded();
}

// ---- Command mode: a command -------------------------------------------------------------

void CommandsController::startCommandMode() {
    // The recorder is shared with dictation, so a hold during a dictation is ignored. A repeated
    // start while a command is active is ignored too.
    if (links_.isRecording() || commandModeActive_) return;
    if (!parts_->geminiCache->current()) {
        // Built ahead of the release; a missing key is reported when the command runs.
        std::weak_ptr<CommandsController> weak = weak_from_this();
        // The configuration is copied because the job runs later on the worker queue. The returned
        // client is discarded; only the cache is filled.
        parts_->workerQueue->async([weak, config = config_] {
            if (auto self = weak.lock()) (void)self->parts_->getOrCreateGeminiClient(config);
        });
    }
    // Read before recording starts, while the selection is still the one the user made. An empty
    // optional makes the release fall back to copying the selection.
    commandModeSelectedText_ = AccessibilityInspector::readSelectedTextViaAX();
    try {
        parts_->recorder->start(DictationRecorder::RecordingFormat::m4a);
    } catch (const std::exception& e) {
        // Drops the saved selection so a failed start leaves nothing behind; commandModeActive_ is
        // still false at this point.
        commandModeSelectedText_.reset();
        printLine(std::string("Start recording failed: ") + e.what());
        showHUD("Mic Error", SystemColor::red, 1.2);
        return;
    }
    // Set only after the recorder started, so stopCommandMode and cancelCommandMode never stop a
    // recorder that this method did not start.
    commandModeActive_ = true;
    commandModeStartedAt_ = steadySeconds();
    // The wake word listener gives up the microphone while the command records. It is restarted on
    // release or cancel.
    links_.stopWakeWordListener();
    // Captures the target application now, before focus can move, so the result is later inserted
    // into the same process.
    commandContext_ = captureDictationContext(config_);
    TalvexTone::shared().playCommandStart(config_.soundMode);
    showHUD("Command Mode \u2022 Speak instruction", SystemColor::purple, std::nullopt);
}

void CommandsController::stopCommandMode() {
    if (!commandModeActive_) return;
    // Cleared first, so a second release returns at the guard above.
    commandModeActive_ = false;
    runOnMain([weak = weak_from_this()] {  // once the recorder has let the microphone go
        if (auto self = weak.lock()) self->links_.startWakeWordIfEnabled();
    });
    // Without a start time the current time is used, which makes the hold 0 ms long and sends it
    // down the too-short path.
    const double started = commandModeStartedAt_.value_or(steadySeconds());
    commandModeStartedAt_.reset();
    // Holds of 49 ms or less count as taps: the recording is deleted and nothing is sent.
    if (millisecondsSince(started) <= 49) {
        if (const auto url = parts_->recorder->stop()) removeQuietly(*url);
        commandModeSelectedText_.reset();
        VisualCueHUD::shared().hide();
        return;
    }
    // No file from the recorder means there is nothing to send, so the selection is dropped and
    // the HUD hidden.
    const auto url = parts_->recorder->stop();
    if (!url) {
        commandModeSelectedText_.reset();
        VisualCueHUD::shared().hide();
        return;
    }
    // Copies of the context and configuration travel with the job, so a settings change or another
    // command cannot alter this one.
    const DictationContext context = commandContext_;
    const FlowConfig config = config_;
    // The latency stored in the history is measured from this release until the model's answer.
    const double releasedAt = steadySeconds();
    TalvexTone::shared().playStop(config.soundMode);
    showHUD("Processing Command\u2026", SystemColor::purple, std::nullopt);

    std::weak_ptr<CommandsController> weak = weak_from_this();
    // May run on whichever thread delivers the copied selection. It only queues processCommandMode
    // on the worker queue, and it deletes the audio if the controller is gone, either now or when
    // the job starts.
    auto queueProcessing = [weak, audio = *url, context, config, releasedAt](std::string selected) {
        auto self = weak.lock();
        if (!self) return removeQuietly(audio);
        self->parts_->workerQueue->async([weak, audio, selected = std::move(selected), context, config, releasedAt] {
            if (auto owner = weak.lock()) owner->processCommandMode(audio, selected, context, config, releasedAt);
            else removeQuietly(audio);
        });
    };
    // A selection read at the hold start wins. It is moved out and cleared so that the next
    // command starts without it.
    if (commandModeSelectedText_) {
        std::string selected = std::move(*commandModeSelectedText_);
        commandModeSelectedText_.reset();
        queueProcessing(std::move(selected));
        return;
    }
    // No selection through the accessibility tree: copy it. Only text copied
    // now counts; an older clipboard is never rewritten.
    selectioncopy::copySelectedText([queueProcessing, audio = *url](std::optional<std::string> text) {
        // Copied text goes on to processing. With no text, the recording is deleted and the user
        // is asked to select text.
        if (text) return queueProcessing(std::move(*text));
        removeQuietly(audio);
        VisualCueHUD::shared().show("Select Text First", SystemColor::orange, 1.2);
    });
}

void CommandsController::cancelCommandMode() {
    if (!commandModeActive_) return;
    // The hold typed a character or a shortcut: nothing is sent, no cue is played.
    commandModeActive_ = false;
    commandModeStartedAt_.reset();
    commandModeSelectedText_.reset();
    // The recording is deleted without being sent; stop() may return no file, in which case there
    // is nothing to delete.
    if (const auto url = parts_->recorder->stop()) removeQuietly(*url);
    VisualCueHUD::shared().hide();
    printLine("Command mode cancelled (key pressed during the hold).");
    // Restarts the wake word directly, whereas stopCommandMode posts the restart to the main
    // queue.
    links_.startWakeWordIfEnabled();
}

void CommandsController::processCommandMode(const std::filesystem::path& audioURL, const std::string& selectedText,
                                       const DictationContext& context, const FlowConfig& config, double startedAt) {
    try {
        // Any failure here, including a client that cannot be made, lands in the catch below and
        // is shown on the HUD.
        const auto client = parts_->geminiCache->getOrCreate(config);
        const std::string audio = readRecording(audioURL);
        const std::string result =
            client->applyCommandFromAudio(audio, AudioProcessing::mimeType(audioURL), selectedText);
        // An answer of only whitespace means no instruction was heard: nothing is inserted and
        // nothing is backed up.
        if (trimmed(result).empty()) {
            showOnMain("No Command Heard", SystemColor::grey, 1.0);
        } else {
            // A result judged incomplete is thrown as an error, so it is reported as a failure and
            // never inserted.
            if (!commandResultLooksComplete(result)) throw VantorError::incompleteCommandResult();
            const std::int64_t latencyMs = millisecondsSince(startedAt);
            std::weak_ptr<CommandsController> weak = weak_from_this();
            // Insertion runs on the main thread into the process captured at the hold start, with
            // the clipboard restore delay clamped to its allowed range.
            runOnMain([weak, result, context, config] {
                auto self = weak.lock();
                if (!self) return;
                // Expansions are applied just before insertion, so the history backup below stores
                // the model's unexpanded result.
                const std::string text = self->links_.performDynamicExpansions(result);
                self->parts_->injector->inject(text, usedRange::clipboardRestoreDelayMs.clamp(config.clipboardRestoreDelayMs),
                                        context.processIdentifier);
                self->showHUD("Command applied", SystemColor::purple, 1.0);
            });
            // Runs on the worker thread after the insertion has been queued, so a slow history
            // write does not delay the text.
            backupCommandResult(result, context.appName, config.geminiModel, selectedText, latencyMs);
        }
    } catch (const std::exception& e) {
        printLine(std::string("Command mode failed: ") + e.what());
        // hudMessage turns the exception into the short text shown in red.
        showOnMain(hudMessage(e), SystemColor::red, 1.5);
    }
    // Reached after both success and a caught failure, so the processed recording does not stay on
    // disk.
    removeQuietly(audioURL);
}

void CommandsController::backupCommandResult(const std::string& result, const std::string& appName,
                                        const std::string& model, const std::string& selectedText,
                                        std::int64_t latencyMs) {
    // A failed append is only logged and the history window is not updated; the command itself has
    // already been applied.
    std::vector<DictationHistoryEntry> entries;
    try {
        entries = parts_->historyStore->appendCommand(result, appName, model, selectedText, latencyMs);
    } catch (const std::exception& e) {
        printLine(std::string("Command history backup failed: ") + e.what());
        return;
    }
    std::weak_ptr<CommandsController> weak = weak_from_this();
    // The updated list, newest first, is handed to the history window on the main thread.
    runOnMain([weak, entries = std::move(entries)]() mutable {
        auto self = weak.lock();
        if (self) self->links_.historyChanged(std::move(entries));
    });
}

// ---- AI utilities ------------------------------------------------------------------------

void CommandsController::rebuildCustomUtilitiesMenu() {
    // Does nothing before the tray menu exists, because links_.menuBar returns nullptr until then.
    if (auto* menu = links_.menuBar()) menu->rebuildCustomUtilitiesMenu(config_.customUtilities);
}

void CommandsController::executeCustomUtility(const CustomUtility& utility) {
    // A snapshot of the configuration taken at the click. It is used for the whole run, even if
    // settings change meanwhile.
    const FlowConfig copy = config_;
    showHUD(utilityStartMessage(utility), SystemColor::blue, 2.5);
    // An empty selection read through accessibility counts as none and falls back to copying the
    // selection.
    if (auto text = AccessibilityInspector::readSelectedTextViaAX(); text && !text->empty()) {
        runUtility(utility, *text, copy);
        return;
    }
    std::weak_ptr<CommandsController> weak = weak_from_this();
    selectioncopy::copySelectedText([weak, utility, copy](std::optional<std::string> text) {
        // Returns early if the controller is already gone; the queued main-thread job checks again
        // before running.
        if (!weak.lock()) return;
        if (text && !text->empty()) {
            runOnMain([weak, utility, copy, text = std::move(*text)] {
                if (auto self = weak.lock()) self->runUtility(utility, text, copy);
            });
        } else {
            runOnMain([] { VisualCueHUD::shared().show("Select text first", SystemColor::orange, 1.2); });
        }
    });
}

void CommandsController::runUtility(const CustomUtility& utility, const std::string& text, const FlowConfig& config) {
    // The window active when the utility runs is the insertion target. Without one, inject gets no
    // process id.
    std::optional<std::int32_t> target;
    if (auto window = platform::workspace::activeWindow()) target = window->pid;
    std::weak_ptr<CommandsController> weak = weak_from_this();
    parts_->workerQueue->async([weak, utility, text, config, target] {
        auto self = weak.lock();
        if (!self) return;
        std::string answer;
        try {
            // Any exception from the cache or the model ends the job with a red HUD; the error
            // text is not printed.
            answer = self->parts_->geminiCache->getOrCreate(config)->applyVoiceCommand(utility.prompt, text);
        } catch (const std::exception&) {
            showOnMain("Utility failed", SystemColor::red, 1.5);
            return;
        }
        // An empty or whitespace answer is dropped silently, with no HUD message.
        if (trimmed(answer).empty()) return;
        runOnMain([weak, utility, answer, config, target] {
            auto owner = weak.lock();
            if (!owner) return;
            const std::string expanded = owner->links_.performDynamicExpansions(answer);
            owner->parts_->injector->inject(expanded, usedRange::clipboardRestoreDelayMs.clamp(config.clipboardRestoreDelayMs),
                                     target);
            owner->showHUD(utilityAppliedMessage(utility), SystemColor::green, 0.9);
        });
    });
}

// ---- History transforms ---------------------------------------------------------------------

void CommandsController::transformHistoryEntry(const DictationHistoryEntry& entry, HistoryTransformMode mode) {
    // Has no auto-hide, so it stays until the done or failure message replaces it.
    showOnMain(transformStartMessage(mode), SystemColor::orange, std::nullopt);
    std::weak_ptr<CommandsController> weak = weak_from_this();
    // The entry is copied into the job, so its id and text are the ones from the moment of the
    // click.
    parts_->workerQueue->async([weak, entry, mode, config = config_] {
        auto self = weak.lock();
        if (!self) return;
        std::string converted;
        std::vector<DictationHistoryEntry> entries;
        try {
            converted = self->parts_->geminiCache->getOrCreate(config)->transformHistoryText(entry.text, mode);
            // An empty conversion leaves the history and the clipboard untouched and shows nothing
            // further, so the start message remains.
            if (converted.empty()) return;
            // The entry is located again by id. replaceText returns the whole updated list, which
            // goes to the history window.
            entries = self->parts_->historyStore->replaceText(entry.id, converted);
        } catch (const std::exception& e) {
            printLine(std::string("History transform failed: ") + e.what());
            // Long enough to read.
            showOnMain("Conversion Failed", SystemColor::red, 3.0);
            return;
        }
        runOnMain([weak, entries = std::move(entries), converted, mode]() mutable {
            auto owner = weak.lock();
            if (!owner) return;
            owner->links_.historyChanged(std::move(entries));
            platform::clipboard::clear();
            platform::clipboard::setText(converted);
            owner->showHUD(transformDoneMessage(mode), SystemColor::green, 1.0);
        });
    });
}


// Only the utilities choice is filled in; this controller does not use the proxy.
void CommandsController::addMenuItems(MenuBarActionProxy&, MenuBarController::Choices& choices) {
    std::weak_ptr<CommandsController> weak = weak_from_this();
    choices.runUtility = [weak](const CustomUtility& utility) {
        if (auto self = weak.lock()) self->executeCustomUtility(utility);
    };
}

}  // namespace talvex

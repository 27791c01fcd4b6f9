/*
 * Turns one recorded dictation job into inserted text or another outcome. run wraps runJob,
 * reports any exception as a failed transcription and always deletes the job's audio file. runJob
 * takes a raw transcript from the engine's dictation source and formats it with the model or the
 * local fallback chain. For live recognition it can reuse a speculative result started on the live
 * transcript. It then post-processes and backs up the text. Finally the text is blocked by the
 * words-per-second guard, carried out as a spoken edit or voice workflow, or posted to the main
 * thread for insertion. The constructor fills in local Parakeet defaults for the three Parakeet
 * callbacks left empty.
 */
#include "pipeline/DictationPipeline.h"

#include "core/VantorError.h"
#include "backends/engines/EngineRegistry.h"
#include "backends/gemini/GeminiPrompts.h"
#include "backends/gemini/SpeculativeGeminiBox.h"
#include "backends/parakeet/ParakeetServerClient.h"
#include "backends/openai/OpenAIWhisperClient.h"
#include "config/KeychainStore.h"
#include "core/UnicodeText.h"
#include "text/LanguageMode.h"
#include "text/TextRegex.h"
#include "text/TranscriptPostProcessor.h"

#include <unicode/locid.h>
#include <unicode/regex.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <system_error>

namespace talvex {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t millisecondsSince(Clock::time_point t) {
    // The elapsed time is taken in fractional milliseconds and truncated toward zero.
    return static_cast<std::int64_t>(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
}

// The default decimal form of a double ("4.0", "12.5", "3.3333333333333335").
std::string decimal(double v) {
    // Integral values below 1e15 print as an integer plus ".0", for example 4 gives "4.0". The
    // bound keeps the cast to long long in range.
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
        std::ostringstream out;
        out << static_cast<long long>(v) << ".0";
        return out.str();
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    // Shortest form that reads back the same value.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, v);
        // Precision grows until the printed text reads back as the same double. For 12.5, one
        // digit gives "1e+01" and two give "12", neither equal, so three digits give "12.5". A NaN
        // never compares equal, so it runs to 17.
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}

std::string capitalisedFirst(const std::string& s) {
    icu::UnicodeString u = text::fromUtf8(s);
    if (u.isEmpty()) return s;
    const UChar32 first = u.char32At(0);
    icu::UnicodeString head;
    head.append(first);
    // Uppercasing one code point can produce several, for example "ß" becomes "SS" under ICU's
    // full case mapping. That is why the head is a string.
    head.toUpper();
    // U16_LENGTH replaces one or two UTF-16 units, so a first character outside the BMP is swapped
    // whole.
    u.replace(0, U16_LENGTH(first), head);
    return text::toUtf8(u);
}

}  // namespace

bool transcriptsAreClose(std::string_view finalTranscript, std::string_view speculativeTranscript) {
    if (speculativeTranscript.empty()) return false;
    const std::string a = lowercased(trimmed(finalTranscript));
    const std::string b = lowercased(trimmed(speculativeTranscript));
    if (a == b) return true;
    // A speculative transcript is close when, after trimming and lowercasing, it matches exactly
    // or is a plain string prefix of the final one. In the prefix case the final may have at most
    // three more blank-separated words. Example: "send it" against "send it now please" gives 2 +
    // 3 < 4, which is false, so the prefix check decides and returns true.
    if (splitAtBlanks(b).size() + 3 < splitAtBlanks(a).size()) return false;
    return a.starts_with(b);
}

std::string firstCharacters(const std::string& s, std::size_t count) { return prefixCharacters(s, count); }

DictationPipeline::DictationPipeline(DictationPipelineEnvironment env) : env_(std::move(env)) {
    if (!env_.parakeetTranscribe)
        env_.parakeetTranscribe = [](const ParakeetPaths& paths, const std::filesystem::path& audio, double timeout) {
            return transcribeWithLocalParakeet(paths.binaryPath, paths.modelPath, audio, timeout);
        };
    if (!env_.parakeetInstallation)
        env_.parakeetInstallation = []() -> std::optional<ParakeetPaths> {
            // Parakeet counts as installed only when the model exists and a Python with sherpa is
            // found.
            if (ParakeetAutoInstaller::modelExists() && ParakeetAutoInstaller::findPythonWithSherpa())
                return ParakeetAutoInstaller::installedPaths();
            return std::nullopt;
        };
    if (!env_.parakeetInstall) env_.parakeetInstall = ParakeetAutoInstaller::installIfNeeded;
}

std::string DictationPipeline::formattedLatency(std::int64_t ms) {
    // Below one second the result is whole milliseconds; otherwise seconds with one decimal, for
    // example 1340 gives "1.3s".
    if (ms < 1000) return std::to_string(ms) + "ms";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1fs", static_cast<double>(ms) / 1000.0);
    return buf;
}

std::string DictationPipeline::removeTrailingStopWord(const std::string& s) {
    // Only a stop word at the very end is removed, together with the spaces, commas and dots
    // before it and any final punctuation. For example, "send the mail, stop." gives "send the
    // mail".
    static const text::Regex stopWord(u"[\\s,\\.]*\\b(stop|stopped|stopping)\\b[\\s,\\.!?]*$", UREGEX_CASE_INSENSITIVE);
    const text::UStr u = text::fromUtf8(s);
    const auto match = stopWord.firstMatch(u);
    if (!match) return s;
    return text::toUtf8(u.tempSubString(0, match->start));
}

bool DictationPipeline::usesModelFormatting(const FlowConfig& config) {
    const DictationMode* mode = config.activeMode();
    // An active mode with its own prompt asks for model formatting even when the engine itself
    // does not format with a model.
    if (mode && !mode->prompt.empty()) return true;
    return engineFor(config.transcriptionBackend)->formatsWithModel();
}

void DictationPipeline::run(const DictationJob& job) {
    try {
        runJob(job);
    } catch (const std::exception& e) {
        // Nothing may escape onto the worker queue; report it like a failed transcription.
        fail(e.what());
    }
    std::error_code ec;
    // The audio is removed after every job, success or failure. The error code swallows a failed
    // removal instead of throwing from here.
    std::filesystem::remove(job.audioURL, ec);
}

void DictationPipeline::fail(const std::string& description) {
    env_.print("Transcription failed: " + description);
    env_.showHUD(hudMessage(description), SystemColor::red, 1.2);
    // The wake word restart is posted to the main thread, as in endWith.
    env_.onMain(env_.startWakeWordIfEnabled);
}

void DictationPipeline::endWith(const std::string& line, const std::string& hud, SystemColor color, double seconds) {
    env_.print(line);
    env_.showHUD(hud, color, seconds);
    env_.onMain(env_.startWakeWordIfEnabled);
}

std::optional<std::string> DictationPipeline::parakeetTranscript(const DictationJob& job) {
    const FlowConfig& config = job.config;
    ParakeetPaths paths;
    if (config.isParakeetConfigured()) {
        paths = {*config.parakeetBinaryPath, *config.parakeetModelPath};
    } else if (auto found = env_.parakeetInstallation()) {
        paths = *found;
        if (env_.storeParakeetPaths) env_.onMain([store = env_.storeParakeetPaths, paths] { store(paths); });
    } else {
        // Set up now; this dictation is dropped and the user dictates again once ready.
        env_.showHUD("Parakeet: Setting up…", SystemColor::purple, std::nullopt);
        // The install callbacks capture a copy of the environment rather than this pipeline, and
        // report progress and the final result through it.
        auto env = env_;
        env_.parakeetInstall(
            [env](const InstallStep& step) { env.showHUD(step.hudMessage(), SystemColor::purple, std::nullopt); },
            [env](const ParakeetInstallResult& result) {
                env.onMain([env, result] {
                    if (const auto* paths = std::get_if<ParakeetPaths>(&result)) {
                        if (env.storeParakeetPaths) env.storeParakeetPaths(*paths);
                        env.showHUD("Parakeet Ready — press hotkey to dictate", SystemColor::green, 3.0);
                    } else {
                        env.showHUD("Parakeet setup failed: " + std::get<std::string>(result), SystemColor::red, 6.0);
                    }
                });
            });
        // This dictation ends here with no transcript, so runJob returns without further HUD
        // messages.
        env_.onMain(env_.startWakeWordIfEnabled);
        return std::nullopt;
    }
    const bool withGemini = engineFor(config.transcriptionBackend)->formatsWithModel();
    // Indigo marks a run that will go on to model formatting, purple a local-only one.
    env_.showHUD("Parakeet: Local AI…", withGemini ? SystemColor::indigo : SystemColor::purple, std::nullopt);
    try {
        return env_.parakeetTranscribe(paths, job.audioURL, 30);
    } catch (const std::exception& e) {
        const std::string d = e.what();
        env_.print("[Parakeet] transcription error: " + d);
        env_.log("parakeet_error: " + d);
        env_.showHUD("Parakeet: " + d, SystemColor::red, 8.0);
        env_.onMain(env_.startWakeWordIfEnabled);
        return std::nullopt;
    }
}

std::optional<std::string> DictationPipeline::openAITranscript(const DictationJob& job) {
    // An injected key lookup takes precedence over the keychain. An empty key shows an orange HUD
    // and ends the job.
    const std::string key = env_.openAIKey ? env_.openAIKey(job.config) : lookupOpenAIAPIKey(job.config);
    if (key.empty()) {
        env_.showHUD("OpenAI Key Missing", SystemColor::orange, 2.0);
        env_.onMain(env_.startWakeWordIfEnabled);
        return std::nullopt;
    }
    try {
        // An injected transcriber replaces the built-in Whisper client at the default endpoint.
        if (env_.openAITranscribe) return env_.openAITranscribe(job.audioURL, key, job.config.languageHint);
        return OpenAIWhisperClient{key, OpenAIWhisperClient::defaultEndpoint()}.transcribe(job.audioURL,
                                                                                          job.config.languageHint);
    } catch (const std::exception& e) {
        fail(e.what());
        return std::nullopt;
    }
}

namespace {

// "hi (Hindi)"; a code without an English name shows in upper case.
std::string languageForLog(const std::string& code) {
    icu::UnicodeString name;
    icu::Locale(code.c_str()).getDisplayLanguage(icu::Locale::getEnglish(), name);
    std::string english = text::toUtf8(name);
    // When ICU has no name or just echoes the code, the code is shown in upper case instead.
    if (english.empty() || lowercased(english) == lowercased(code)) english = uppercased(code);
    return code + " (" + english + ")";
}

}  // namespace

std::optional<std::string> DictationPipeline::recordingTranscript(const DictationJob& job,
                                                                 const TranscriptionEngine& engine) {
    EngineServices services;
    services.showHUD = [show = env_.showHUD](const std::string& message, SystemColor color, double seconds) {
        show(message, color, seconds);
    };
    services.formatWithModel = [](std::string&, const FlowConfig&, const DictationContext&,
                                  const std::optional<std::string>&) { return false; };  // step 3 formats
    try {
        return engine.transcribeFile(job.audioURL, job.config, job.context, services).text;
    } catch (const std::exception& e) {
        fail(e.what());
        return std::nullopt;
    }
}

std::optional<std::string> DictationPipeline::onDeviceTranscript(const DictationJob& job, FlowConfig& config) {
    const std::string engine(OnDeviceWhisperClient::kDisplayName);
    // Whether the model is loaded changes only the HUD text shown while transcribing.
    const bool loaded = env_.onDeviceModelLoaded ? env_.onDeviceModelLoaded(job.config)
                                                 : OnDeviceWhisperClient::shared().isLoaded();
    env_.showHUD(engine + (loaded ? ": Transcribing\u2026" : ": Loading model\u2026"), SystemColor::teal, std::nullopt);
    TranscriptionOutput output;
    try {
        if (env_.onDeviceTranscribe) {
            output = env_.onDeviceTranscribe(job.audioURL, job.config);
        } else {
            auto& client = OnDeviceWhisperClient::shared();
            client.setModelFile(job.config.offlineWhisperModelPath);
            output = client.transcribe(job.audioURL);
        }
    } catch (const std::exception& e) {
        fail(e.what());
        return std::nullopt;
    }
    if (output.detectedLanguage && !output.detectedLanguage->empty()) {
        const std::string& code = *output.detectedLanguage;
        env_.print("[" + engine + "] Detected language: " + languageForLog(code));
        // A non-empty detected language rewrites the caller's config copy to that hint and to
        // auto-detect mode. Later formatting and post-processing in runJob see it.
        config.languageHint = OnDeviceWhisperClient::toLanguageHint(code);
        config.languageMode = LanguageMode::autoDetect;
    }
    return output.transcript;
}

void DictationPipeline::runJob(const DictationJob& job) {
    // A copy: the on-device branch sets the detected language for formatting.
    FlowConfig config = job.config;
    const EnginePtr engine = engineFor(config.transcriptionBackend);
    // The box is shared with the background speculation: its transcript is set on this thread
    // before launch, and its result is read in step 3.
    auto box = std::make_shared<SpeculativeGeminiBox>();

    // Step 1: the raw transcript.
    std::string raw;
    const DictationSource source = engine->dictationSource();
    if (source == DictationSource::liveRecognition) {
        // With live recognition and a formatter, the live best transcript (stop word removed) is
        // formatted in the background while the final transcript is still being collected.
        if (auto formatter = env_.formatter(config)) {
            const std::string live = trimmed(removeTrailingStopWord(env_.currentBestTranscript()));
            if (!live.empty()) {
                box->transcript = live;
                env_.runInBackground([box, formatter, live, config, context = job.context] {
                    std::optional<std::string> result;
                    try {
                        result = formatter->transformDictatedText(live, config, context);
                    } catch (const std::exception&) {
                        // A failed speculation just means no shortcut later.
                    }
                    box->finish(std::move(result));
                });
            }
        }
        raw = env_.collectFinalTranscript(0.8);
        if (trimmed(raw).empty()) {
            // Two empty final transcripts in a row count as a stall: the live streamer is stopped
            // and the counter reset. The counter lives on the pipeline, so it spans jobs, and any
            // non-empty result clears it.
            if (++consecutiveEmptyLiveTranscripts_ > 1) {
                consecutiveEmptyLiveTranscripts_ = 0;
                env_.print("[LiveStream] Stall detected \u2014 restarting audio engine");
                env_.stopLiveStreamer();
                env_.showHUD("Recovering mic\u2026", SystemColor::orange, 1.5);
            }
        } else {
            consecutiveEmptyLiveTranscripts_ = 0;
        }
        // The stop word is stripped only after the stall check. So an utterance that is just
        // "stop" does not count toward a stall, but still ends at step 2 as empty.
        raw = trimmed(removeTrailingStopWord(raw));
    } else if (source == DictationSource::parakeetServer) {
        auto text = parakeetTranscript(job);
        // Every recorded-file source reports its own failure before returning nothing, so runJob
        // just stops.
        if (!text) return;
        raw = trimmed(*text);
    } else if (source == DictationSource::openAI) {
        auto text = openAITranscript(job);
        if (!text) return;
        raw = trimmed(*text);
    } else if (source == DictationSource::onDeviceWhisper) {
        auto text = onDeviceTranscript(job, config);
        if (!text) return;
        raw = trimmed(*text);
    } else {
        auto text = recordingTranscript(job, *engine);
        if (!text) return;
        raw = trimmed(*text);
    }

    // Step 2.
    if (raw.empty()) return endWith("No speech detected.", "Nothing heard", SystemColor::grey, 0.8);

    // Step 3: formatting.
    const auto processingStart = Clock::now();
    env_.showHUD("Processing", SystemColor::grey, std::nullopt);
    std::string formatted;
    std::string label;
    bool formattedByModel = false;
    std::shared_ptr<DictationFormatter> formatter;
    if (usesModelFormatting(config)) {
        formatter = env_.formatter(config);
        if (!formatter) {
            // Without a formatter the text goes to the local fallback chain. The HUD warning is
            // skipped when the keyring recently failed to answer.
            env_.log("gemini_client_nil: Keychain read failed or key empty");
            // A keyring that does not answer was said once already; the dictation goes on locally.
            if (!KeychainStore::recentlyUnanswered()) env_.showHUD("API Key Missing", SystemColor::orange, 1.5);
        } else {
            std::optional<std::string> speculative;
            // A close live transcript waits up to 8.0 for the speculative result. A speculation
            // that does not match gets only 0.3, and its result is never used.
            if (transcriptsAreClose(raw, box->transcript)) {
                if (box->waitFor(8.0)) speculative = box->result();
                if (speculative) env_.print("[Gemini] Speculative hit \u2014 saved a round-trip");
            } else if (!box->transcript.empty()) {
                (void)box->waitFor(0.3);
            }
            if (speculative) {
                // A speculative hit inserts the model's formatting of the live transcript, not of
                // the final raw one.
                formatted = *speculative;
                formattedByModel = true;
            } else {
                try {
                    formatted = formatter->transformDictatedText(raw, config, job.context);
                    formattedByModel = true;
                } catch (const std::exception& e) {
                    env_.print(std::string("Gemini transformation failed: ") + e.what());
                    // The transcript's size, never its words: the log is exported with diagnostics.
                    env_.log(std::string("gemini_error: ") + e.what() +
                             " | transcript_chars=" + std::to_string(characterCount(raw)));
                }
            }
            // The label names the Gemini model only when the model's text is used.
            if (formattedByModel) label = config.geminiModel;
        }
    }
    if (!formattedByModel) {
        // The local fallback chain (or the engine's own text).
        StandInRequest request{job.audioURL, job.config, raw, env_.parakeetTranscribe, env_.onDeviceModelAtHand,
                               env_.onDeviceTranscribe, env_.print};
        // The fallback request carries job.config and the raw transcript. It does not carry the
        // local config copy that step 1 may have changed.
        EngineTranscript local = EngineRegistry::shared().localFallback(*engine, request);
        formatted = std::move(local.text);
        label = std::move(local.label);
    }

    // Step 4.
    const std::int64_t modelLatencyMs = millisecondsSince(processingStart);

    // Step 5: post-processing and the language mode. Post-processing would turn
    // an utterance that is only "new line" into a bare line break (or a lone
    // full stop); such an utterance keeps its words so that the command is
    // carried out below instead.
    const bool spokenEdit = config.enableVoiceEditingCommands &&
                            (detectVoiceEditAction(formatted) || detectVoiceEditAction(raw));
    PostProcessNotes notes;
    // A spoken edit is only trimmed: it skips post-processing and the language enforcement below.
    std::string finalText = spokenEdit ? trimmed(formatted) : postProcess(formatted, config, &notes);
    if (notes.snippetsOverLimit) env_.print(std::string(kSnippetsTooLongMessage) + "; inserting the text unexpanded.");
    if (!spokenEdit && (config.languageMode == LanguageMode::english || config.languageMode == LanguageMode::hindi)) {
        // A formatter is fetched here when step 3 did not need one. Without one, or if enforcement
        // throws, the post-processed text is kept.
        if (!formatter) formatter = env_.formatter(config);
        if (formatter) {
            try {
                finalText = config.languageMode == LanguageMode::english
                                ? enforceEnglishMode(finalText, config, formatter->historyTransformer())
                                : enforceHindiMode(finalText, config, formatter->historyTransformer());
            } catch (const std::exception&) {
                // The post-processed text stands.
            }
        }
    }

    // Step 6.
    if (trimmed(finalText).empty())
        return endWith("No text returned \u2014 nothing heard or recognition failed.", "Nothing heard",
                       SystemColor::grey, 0.8);

    // Step 7: history backup (also for texts that are not inserted below).
    const std::int64_t pipelineLatencyMs = millisecondsSince(job.stopTime);
    try {
        // The backup comes before the guard, edits and workflows, so blocked or executed texts are
        // saved too. The changed entries are handed to the main thread.
        auto entries = env_.backupToHistory(finalText, job.context.appName, label, modelLatencyMs, pipelineLatencyMs);
        if (env_.historyChanged) env_.onMain([entries = std::move(entries), cb = env_.historyChanged] { cb(entries); });
    } catch (const std::exception& e) {
        env_.print(std::string("History backup failed: ") + e.what());
    }

    // Step 8: confidence guard.
    const int words = wordCount(finalText);
    // The duration is floored at 0.001 to avoid dividing by zero. For example, 30 words in 2.0
    // seconds give 15.0 per second, blocked when above maxWordsPerSecond.
    const double rate = static_cast<double>(words) / std::max(job.audioDuration, 0.001);
    if (config.enableConfidenceGuard && rate > config.maxWordsPerSecond)
        return endWith("Guard blocked insert: words/sec " + decimal(rate) + " > " + decimal(config.maxWordsPerSecond),
                       "Low Confidence \u2022 Not Inserted", SystemColor::red, 1.4);

    // Step 9: spoken line breaks.
    if (config.enableVoiceEditingCommands) {
        // The command is detected again on the final text. When found, it runs on the main thread
        // instead of inserting anything, and statistics are skipped.
        if (auto action = detectVoiceEditAction(finalText)) {
            // The wake word listens again at once, as after any dictation.
            env_.onMain([env = env_, action = *action, context = job.context] {
                env.performVoiceEdit(action, context);
                if (env.startWakeWordIfEnabled) env.startWakeWordIfEnabled();
            });
            return;
        }
    }

    // Step 10: voice workflows.
    const std::string lowered = lowercased(trimmed(finalText));
    const VoiceWorkflow* workflow = VoiceWorkflow::match(config.voiceWorkflows, lowered);
    std::optional<std::string> desktopTarget;
    // For desktop actions the workflow is dropped and the words dictated when no target comes
    // back. It is also dropped when a non-empty target is not an open application, including when
    // no applicationIsOpen check is provided.
    if (const auto action = workflow ? desktopAction(*workflow) : std::nullopt) {
        // Closing and deleting act on the whole utterance, or on the trigger and
        // the name of an open application; any other sentence is dictated text.
        desktopTarget = spokenDesktopActionTarget(trimmed(finalText), workflow->triggerPhrase, *action);
        if (desktopTarget && !desktopTarget->empty() &&
            !(env_.applicationIsOpen && env_.applicationIsOpen(*desktopTarget))) {
            env_.print("[Workflow] '" + workflow->triggerPhrase + "' not run: no open app is called '" +
                       *desktopTarget + "'; inserted as text");
            desktopTarget.reset();
        }
        if (!desktopTarget) workflow = nullptr;
    }
    if (workflow) {
        const std::string query =
            desktopTarget ? *desktopTarget : VoiceWorkflow::extractQuery(lowered, workflow->triggerPhrase);
        env_.print("[Workflow] Matched '" + workflow->triggerPhrase + "' \u2192 query: '" + query + "'");
        std::string message;
        switch (workflow->actionType) {
            case VoiceWorkflow::ActionType::webSearch: message = "Web search"; break;
            case VoiceWorkflow::ActionType::openApp:
                message = workflow->actionDescription.empty() ? "App opened" : "Open " + workflow->actionDescription;
                break;
            // Workflow types without a fixed message show their trigger phrase with its first
            // letter capitalised.
            default: message = capitalisedFirst(workflow->triggerPhrase); break;
        }
        env_.onMain([env = env_, w = *workflow, query, message] {
            env.executeWorkflow(w, query);
            env.showHUD(message, SystemColor::blue, 1.5);
            // The wake word is restarted 0.5 after the workflow runs, rather than at once.
            env.onMainAfter(0.5, env.startWakeWordIfEnabled);
        });
        return;
    }

    // Step 11: statistics.
    if (env_.recordStatistics) env_.recordStatistics(job.context, words, pipelineLatencyMs);

    // Step 12: insertion on the main thread.
    InsertionRequest request{finalText, modelLatencyMs, pipelineLatencyMs, job.context, config, {}};
    // Snippets that are too long are still inserted unexpanded, and the request carries the
    // notice.
    if (notes.snippetsOverLimit) request.notice = kSnippetsTooLongMessage;
    env_.onMain([cb = env_.insert, request = std::move(request)] { cb(request); });
}

}  // namespace talvex

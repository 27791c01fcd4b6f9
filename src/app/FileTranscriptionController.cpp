#include "app/FileTranscriptionController.h"
#include "app/MenuItems.h"
#include "ui/DesktopFolders.h"
#include "backends/engines/EngineRegistry.h"
#include "backends/gemini/GeminiClientCache.h"
#include "core/VantorError.h"
#include "config/KeychainStore.h"
#include "core/GlobalPool.h"
#include "core/UnicodeText.h"
#include "core/VantorError.h"
#include "core/Threading.h"
#include "hud/VisualCueHUD.h"
#include "pipeline/FileAudioExtractor.h"
#include "platform/AtomicFile.h"
#include "platform/AudioFileReader.h"
#include "platform/Clipboard.h"
#include "text/TranscriptPostProcessor.h"
#include "ui/QuietWindows.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

namespace talvex {

namespace {

// Only a regular file (or a link to one) is transcribed: a directory, a named
// pipe or a device gets its own message, and nothing is opened, so a pipe
// with no writer cannot block.
void requireRegularFile(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    const std::string name = file.string();
    const std::string notAudio = ", not an audio or video file. Give the path of a file such as talk.m4a.";
    switch (status.type()) {
        case fs::file_type::regular:
            return;
        case fs::file_type::not_found:
            throw std::runtime_error("No such file: " + name + ".");
        case fs::file_type::directory:
            throw std::runtime_error(name + " is a directory" + notAudio);
        case fs::file_type::fifo:
            throw std::runtime_error(name + " is a named pipe" + notAudio);
        case fs::file_type::character:
        case fs::file_type::block:
            throw std::runtime_error(name + " is a device" + notAudio);
        case fs::file_type::socket:
            throw std::runtime_error(name + " is a socket" + notAudio);
        default:
            if (ec) throw std::runtime_error("Cannot read " + name + ": " + ec.message() + ".");
            throw std::runtime_error(name + " is not a regular file" + notAudio);
    }
}

std::string lowerExtension(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Any thread but the main one; blocks while a video's sound track is
// extracted. The audio to transcribe: the file itself, or the extracted
// track (a temporary file the caller deletes). Throws ExtractionError or a
// readable error for what is not a regular file.
FileAudioExtractor::ExtractedAudio prepareAudioFile(const std::filesystem::path& file, TranscriptionBackend backend) {
    requireRegularFile(file);
    const std::string ext = lowerExtension(file);
    if (!contains(FileAudioExtractor::supportedExtensions(), ext))
        throw FileAudioExtractor::ExtractionError::unsupportedFormat(ext);
    // Some engines read a video's sound track as it is decoded; the others
    // take the extracted track.
    const bool readsVideo = engineFor(backend)->readsVideoSoundTrack();
    if (contains(FileAudioExtractor::directAudioExtensions(), ext)) return {file, std::nullopt};
    if (readsVideo) {
        // Read in place, but a video without sound is refused as extraction would.
        try {
            (void)probeAudioFile(file);
        } catch (const AudioFileError& e) {
            if (e.kind() == AudioFileError::Kind::noAudioTrack) throw FileAudioExtractor::ExtractionError::noAudioTrack();
            throw FileAudioExtractor::ExtractionError::exportFailed(e.what());
        }
        return {file, std::nullopt};
    }
    auto result = FileAudioExtractor::extractAudioNow(file);
    if (auto* error = std::get_if<FileAudioExtractor::ExtractionError>(&result)) throw *error;
    return std::get<FileAudioExtractor::ExtractedAudio>(result);
}

void removeTemporary(const FileAudioExtractor::ExtractedAudio& audio) {
    std::error_code ec;
    if (audio.tempURL) std::filesystem::remove(*audio.tempURL, ec);
}

void fileHUD(std::string message, SystemColor color, std::optional<double> autoHide = std::nullopt) {
    VisualCueHUD::shared().show(std::move(message), color, autoHide);
}

// The save dialog of a file transcript (the user asked for it, so it is modal
// and comes to the front).
void saveFileTranscriptAs(const std::string& text, const std::filesystem::path& sourceURL) {
    QFileDialog dialog(nullptr, "Save Transcript");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter("Text files (*.txt)");
    dialog.setDefaultSuffix("txt");
    dialog.selectFile(QString::fromStdString(sourceURL.stem().string() + "_transcript.txt"));
    if (!sourceURL.parent_path().empty()) dialog.setDirectory(QString::fromStdString(sourceURL.parent_path().string()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const std::filesystem::path target = dialog.selectedFiles().front().toStdString();
    try {
        writeFileAtomically(target, text, 0644);
        fileHUD("\u2713 Saved to " + target.filename().string(), SystemColor::green);
    } catch (const std::exception& e) {
        fileHUD(std::string("\u274C Save failed: ") + e.what(), SystemColor::red);
    }
}

}  // namespace

FileTranscriptionController::FileTranscriptionController(std::shared_ptr<ServiceParts> parts)
    : parts_(std::move(parts)), config_(parts_->config()) {}

// ---- Transcription, shared by the menu and the command line -----------------

FileTranscriptionController::FileTranscript FileTranscriptionController::runFileTranscription(const std::filesystem::path& audioURL,
                                                                  const FlowConfig& config) {
    const EnginePtr engine = engineFor(config.transcriptionBackend);
    const TranscriptionEngine::Status status = engine->fileStatus();
    fileHUD(status.message, status.color);
    DictationContext fileContext;
    fileContext.appName = "File";
    fileContext.bundleIdentifier = "com.talvex.file";
    fileContext.styleMode = config.defaultStyleMode;
    EngineTranscript transcript = engine->transcribeFile(audioURL, config, fileContext, parts_->engineServices());
    FileTranscript result{std::move(transcript.text), std::move(transcript.label)};
    if (!result.text.empty()) result.text = postProcess(result.text, config);
    return result;
}

std::string FileTranscriptionController::transcribeFileForCommandLine(const std::filesystem::path& file) {
    const FlowConfig copy = config_;
    const auto audio = prepareAudioFile(file, copy.transcriptionBackend);
    FileTranscript transcript;
    std::exception_ptr failure;
    parts_->workerQueue->sync([&] {
        try {
            transcript = runFileTranscription(audio.audioURL, copy);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    removeTemporary(audio);
    if (failure) std::rethrow_exception(failure);
    return transcript.text;
}

// ---- The menu's file transcription --------------------------------------------

void FileTranscriptionController::transcribeFileFromMenu() {
    QStringList patterns;
    for (const auto& ext : FileAudioExtractor::supportedExtensions()) patterns << "*." + QString::fromStdString(ext);
    QFileDialog dialog(nullptr, "Transcribe Audio / Video File");
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter("Audio or video files (" + patterns.join(' ') + ")");
    dialog.setLabelText(QFileDialog::Accept, "Transcribe");
    dialog.setDirectory(documentsFolder());
    dialog.setToolTip("Select an audio or video file to transcribe");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const std::filesystem::path chosen = dialog.selectedFiles().front().toStdString();

    fileHUD("Extracting audio\u2026", SystemColor::blue);
    const FlowConfig copy = config_;
    std::weak_ptr<FileTranscriptionController> weak = weak_from_this();
    // Extraction may take a while for a long video: off the main thread, then
    // the transcription queues behind any dictation on the worker.
    globalAsync([weak, chosen, copy] {
        FileAudioExtractor::ExtractedAudio audio;
        try {
            audio = prepareAudioFile(chosen, copy.transcriptionBackend);
        } catch (const std::exception& e) {
            fileHUD(std::string("\u274C ") + e.what(), SystemColor::red);
            return;
        }
        auto self = weak.lock();
        if (!self) {
            removeTemporary(audio);
            return;
        }
        self->parts_->workerQueue->async([weak, audio, chosen, copy] {
            auto service = weak.lock();
            if (!service) {
                removeTemporary(audio);
                return;
            }
            FileTranscript transcript;
            try {
                transcript = service->runFileTranscription(audio.audioURL, copy);
            } catch (const std::exception& e) {
                removeTemporary(audio);
                fileHUD(std::string("\u274C ") + e.what(), SystemColor::red);
                return;
            }
            removeTemporary(audio);
            if (transcript.text.empty()) {
                fileHUD("No speech detected in file.", SystemColor::orange);
                return;
            }
            runOnMain([weak, transcript, chosen] {
                if (auto s = weak.lock()) s->deliverFileTranscript(transcript, chosen);
            });
        });
    });
}

void FileTranscriptionController::deliverFileTranscript(const FileTranscript& transcript, const std::filesystem::path& originalURL) {
    platform::clipboard::clear();
    platform::clipboard::setText(transcript.text);
    fileHUD("\u2713 Transcript copied \u2014 " + std::to_string(spaceSeparatedWordCount(transcript.text)) + " words [" + transcript.label +
            "]",
        SystemColor::green);
    promptSaveFileTranscript(transcript.text, originalURL);
}

void FileTranscriptionController::promptSaveFileTranscript(const std::string& text, const std::filesystem::path& sourceURL) {
    // The transcript is done while the user may be typing elsewhere: the box
    // appears without the focus, so no key meant for another application
    // presses one of its buttons.
    auto* alert = new QMessageBox(QMessageBox::Information, "Transcript Ready", "Transcript Ready");
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setInformativeText(leadingLines(QString::fromStdString(text), 2));
    QPushButton* save = alert->addButton("Save as .txt\u2026", QMessageBox::AcceptRole);
    alert->addButton("Done", QMessageBox::RejectRole);
    QObject::connect(alert, &QMessageBox::buttonClicked, alert, [save, text, sourceURL](QAbstractButton* clicked) {
        if (clicked != save) return;
        // After the box has closed: the save dialog the user asked for comes to the front.
        runOnMain([text, sourceURL] { saveFileTranscriptAs(text, sourceURL); });
    });
    showWithoutTakingFocus(alert);
}


void FileTranscriptionController::addMenuItems(MenuBarActionProxy& proxy, MenuBarController::Choices&) {
    // Queued: the open dialog runs its own loop, which must not start inside
    // the menu's activation.
    proxy.onTranscribeFile = queuedMenuAction(weak_from_this(), &FileTranscriptionController::transcribeFileFromMenu);
}

}  // namespace talvex

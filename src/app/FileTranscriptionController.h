#pragma once
// File transcription: the tray's "Transcribe Audio / Video File…" (open
// dialog, extraction, transcription on the worker queue, clipboard, save
// prompt; every step on the HUD) and the command line's --transcribe, one
// path for both. It keeps no state between files.
//
// Threads: as each method says. Created as a shared_ptr (its queued jobs hold
// it weakly and do nothing once it is gone).
#include "app/ServiceParts.h"
#include "ui/MenuBarController.h"

#include <filesystem>
#include <memory>
#include <string>

namespace talvex {

class FileTranscriptionController : public std::enable_shared_from_this<FileTranscriptionController> {
public:
    explicit FileTranscriptionController(std::shared_ptr<ServiceParts> parts);

    // Hands the controller's tray items to the menu being built.
    void addMenuItems(MenuBarActionProxy& proxy, MenuBarController::Choices& choices);
    // Main thread. The menu's file transcription.
    void transcribeFileFromMenu();
    // Main thread. The "Transcript Ready" box, with "Save as .txt…".
    void promptSaveFileTranscript(const std::string& text, const std::filesystem::path& sourceURL);

    // Worker thread. The post-processed transcript of an audio file with the
    // configured backend, and the model label of the final message; throws
    // with a user-facing message. Shows the start message on the HUD.
    struct FileTranscript {
        std::string text;
        std::string label;
    };
    FileTranscript runFileTranscription(const std::filesystem::path& audioURL, const FlowConfig& config);
    // Any thread but the worker: a file the user names (audio, or video whose
    // sound track is extracted first) transcribed on the worker queue.
    std::string transcribeFileForCommandLine(const std::filesystem::path& file);

private:
    void deliverFileTranscript(const FileTranscript& transcript, const std::filesystem::path& originalURL);

    std::shared_ptr<ServiceParts> parts_;
    const FlowConfig& config_;  // the owner's current value
};

}  // namespace talvex

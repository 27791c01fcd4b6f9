/*
 * Turns a media file's audio track into a temporary .m4a for transcription, reporting failures as
 * ExtractionError values inside a Result variant rather than throwing them. extractAudio runs the
 * blocking extractAudioNow on the global pool and hands the result to the completion on that
 * thread.
 */
#include "pipeline/FileAudioExtractor.h"

#include "core/GlobalPool.h"
#include "config/Catalogues.h"
#include "platform/AudioFileReader.h"
#include "platform/TempDirectory.h"

#include <system_error>

namespace talvex {

using ExtractionError = FileAudioExtractor::ExtractionError;

ExtractionError ExtractionError::unsupportedFormat(const std::string& extension) {
    return {Kind::unsupportedFormat, extension,
            "'" + extension + "' files are not supported. Try MP3, M4A, MP4, MOV, or WAV."};
}

ExtractionError ExtractionError::exportFailed(const std::string& message) {
    return {Kind::exportFailed, message, "Audio extraction failed: " + message};
}

ExtractionError ExtractionError::noAudioTrack() { return {Kind::noAudioTrack, "", "The file has no audio track."}; }

const std::vector<std::string>& FileAudioExtractor::supportedExtensions() {
    static const std::vector<std::string> extensions{"mp3", "m4a", "wav", "aiff", "aif",
                                                     "caf", "mp4", "m4v", "mov", "webm"};
    return extensions;
}

const std::vector<std::string>& FileAudioExtractor::directAudioExtensions() {
    static const std::vector<std::string> extensions{"mp3", "m4a", "wav", "aiff", "aif", "caf"};
    return extensions;
}

FileAudioExtractor::Result FileAudioExtractor::extractAudioNow(const std::filesystem::path& from) {
    const auto dir = ensureTalvexTemporaryDirectory();
    if (!dir) {
        return ExtractionError::exportFailed("Talvex's temporary folder " + talvexTemporaryDirectory().string() +
                                             " cannot be used.");
    }
    const auto output = *dir / ("talvex_extract_" + makeUUID().substr(0, 8) + ".m4a");
    // The output is registered with removeOnTerminationSignal before the export writes to it.
    removeOnTerminationSignal(output);
    try {
        exportAudioTrack(from, output);
    } catch (const AudioFileError& e) {
        // The error-code overload keeps a missing or undeletable partial file from throwing out of
        // the catch handler.
        std::error_code ec;
        std::filesystem::remove(output, ec);
        // Only a missing audio track gets its own kind; every other AudioFileError becomes
        // exportFailed carrying its message.
        if (e.kind() == AudioFileError::Kind::noAudioTrack) return ExtractionError::noAudioTrack();
        return ExtractionError::exportFailed(e.what());
    }
    // The same path fills both fields: it is the file to transcribe and the temporary file to
    // delete afterwards.
    return ExtractedAudio{output, output};
}

void FileAudioExtractor::extractAudio(const std::filesystem::path& from, std::function<void(Result)> completion) {
    // from and completion are captured by value because extractAudio returns before the task runs.
    globalAsync([from, completion = std::move(completion)] { completion(extractAudioNow(from)); });
}

}  // namespace talvex

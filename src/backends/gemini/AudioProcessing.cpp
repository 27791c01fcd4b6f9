#include "backends/gemini/AudioProcessing.h"

#include "core/UnicodeText.h"

namespace talvex::AudioProcessing {

std::string mimeType(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    extension = asciiLowercased(extension);
    if (extension == "m4a" || extension == "mp4") return "audio/mp4";
    if (extension == "aac") return "audio/aac";
    if (extension == "wav") return "audio/wav";
    if (extension == "caf") return "audio/x-caf";
    return "application/octet-stream";
}

}  // namespace talvex::AudioProcessing

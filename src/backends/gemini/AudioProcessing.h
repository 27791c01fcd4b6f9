#pragma once
// Audio helpers for uploads to Gemini. Pure; any thread.
#include <filesystem>
#include <string>

namespace talvex::AudioProcessing {

// The inlineData MIME type of an uploaded audio file, by its extension.
std::string mimeType(const std::filesystem::path& file);

}  // namespace talvex::AudioProcessing

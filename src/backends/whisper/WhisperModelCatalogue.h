#pragma once
// The whisper.cpp models Talvex offers to download: name, address, size,
// checksum, languages and a speed figure, and the one way a model is fetched
// (the shared downloader: temporary file, checks, rename; nothing partial is
// ever left). TALVEX_MODEL_CATALOGUE may name a JSON file that replaces the
// table, so that a test can offer a model it generated from a loopback
// server; it is honoured only when every address in it is on this computer.
//
// Threads: any; downloadOfferedModel blocks for the whole transfer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex {

struct OfferedModel {
    std::string id;                // "base.en"
    std::string title;             // "Base, English only"
    std::string url;               // where it is downloaded from
    std::filesystem::path target;  // where it is kept
    std::uint64_t bytes = 0;       // the published size (the transfer stops past it)
    std::string sha1;              // lower-case hex; checked before the file is kept
    bool multilingual = false;     // false: English only
    // Seconds to wait after 10 s of speech on a 4-core computer.
    double secondsPer10s = 0;
    bool recommended = false;
};

struct ModelCatalogue {
    std::vector<OfferedModel> models;
    // Set when TALVEX_MODEL_CATALOGUE was named but not used: why.
    std::string refusal;
};

inline constexpr std::string_view kModelCatalogueEnvVar = "TALVEX_MODEL_CATALOGUE";

// ~/.talvex/models/whisper
std::filesystem::path whisperModelsFolder();

// The built-in table, fetched from baseURL (the model repository, or
// TALVEX_WHISPER_DOWNLOAD_BASE_URL).
std::vector<OfferedModel> builtInWhisperModels(const std::string& baseURL, const std::filesystem::path& folder);

// A catalogue file's text: {"models": [{"id", "title", "url", "bytes", "sha1",
// "multilingual", "secondsPer10s", "recommended"}]}. Throws std::runtime_error
// naming what is wrong, including an address that is not on this computer or
// whose file name could leave the models folder.
std::vector<OfferedModel> parseModelCatalogue(const std::string& text, const std::filesystem::path& folder);

// The models on offer now: the file TALVEX_MODEL_CATALOGUE names when it is
// valid and loopback-only, else the built-in table (with the refusal said).
ModelCatalogue offeredWhisperModels();

// Whether the model's file is on disk.
bool offeredModelPresent(const OfferedModel& model);

// Blocks; throws FileDownloadError (DownloadCancelled when cancelled) with a
// message for the user. progress gets bytes received and the total.
void downloadOfferedModel(const OfferedModel& model,
                          const std::function<void(std::uint64_t received, std::uint64_t total)>& progress,
                          const std::function<bool()>& cancelled);

}  // namespace talvex

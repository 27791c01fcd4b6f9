/*
 * Builds the list of whisper.cpp models on offer and fetches one of them. offeredWhisperModels
 * reads the catalogue file named by the environment variable through parseModelCatalogue. When the
 * variable is unset or the file is refused, it uses builtInWhisperModels instead. Both paths take
 * the models folder and download base URL from OnDeviceWhisperClient's default settings. Each
 * resulting OfferedModel carries the URL, target path, size and SHA-1 that offeredModelPresent and
 * downloadOfferedModel later rely on.
 */
#include "backends/whisper/WhisperModelCatalogue.h"

#include "backends/net/FileDownload.h"
#include "backends/net/URLRules.h"
#include "backends/whisper/OnDeviceWhisperClient.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace talvex {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// A file name that stays inside the models folder: letters, digits, ".", "-",
// "_", not starting with a dot.
bool plainFileName(const std::string& name) {
    if (name.empty() || name.front() == '.' || name.size() > 200) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
    return true;
}

// Requires exactly 40 characters, the length of a hex SHA-1. Upper-case digits are refused, so the
// checksum compares as the lower-case form the downloader is given.
bool lowerHex40(const std::string& s) {
    if (s.size() != 40) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

std::filesystem::path whisperModelsFolder() { return OnDeviceWhisperClient::defaultSettings().modelsFolder; }

std::vector<OfferedModel> builtInWhisperModels(const std::string& baseURL, const std::filesystem::path& folder) {
    struct Row {
        const char *id, *title, *file, *sha1;
        std::uint64_t mib;
        bool multilingual;
        double secondsPer10s;
        bool recommended;
    };
    // Sizes and checksums as the model repository publishes them; speeds
    // measured with whisper.cpp's CPU build on a 4-core laptop.
    static const Row rows[] = {
        {"base.en", "Base \u2014 English only", "ggml-base.en.bin", "137c40403d78fd54d454da0f9bd998f78703390c", 142,
         false, 1.2, false},
        {"small", "Small \u2014 multilingual (Hindi and 98 more)", "ggml-small.bin",
         "55356645c2b361a969dfd0ef2c5a50d530afd8d5", 466, true, 3.5, false},
        {"large-v3_turbo", "Large v3 Turbo \u2014 multilingual, most accurate", "ggml-large-v3-turbo-q5_0.bin",
         "e050f7970618a659205450ad97eb95a18d69c9ee", 547, true, 8.0, true},
    };
    std::vector<OfferedModel> out;
    // The size is whole MiB times kMiB, so 142 becomes 148,897,792 bytes. The URL is baseURL, a
    // slash and the file name. The target is the same file name inside folder.
    for (const Row& r : rows)
        out.push_back({r.id, r.title, baseURL + "/" + r.file, folder / r.file, r.mib * kMiB, r.sha1, r.multilingual,
                       r.secondsPer10s, r.recommended});
    return out;
}

std::vector<OfferedModel> parseModelCatalogue(const std::string& text, const std::filesystem::path& folder) {
    // Parsing with exceptions off turns malformed text into a discarded value, so every failure
    // leaves this function as std::runtime_error.
    const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object() || !root.contains("models") || !root["models"].is_array())
        throw std::runtime_error("it is not a JSON object with a \"models\" list");
    std::vector<OfferedModel> out;
    for (const auto& m : root["models"]) {
        if (!m.is_object()) throw std::runtime_error("an entry of \"models\" is not an object");
        OfferedModel model;
        try {
            model.id = m.at("id").get<std::string>();
            // Optional keys fall back to defaults: the title defaults to the id, and the speed
            // figure to 1.0.
            model.title = m.value("title", model.id);
            model.url = m.at("url").get<std::string>();
            model.bytes = m.at("bytes").get<std::uint64_t>();
            model.sha1 = m.at("sha1").get<std::string>();
            model.multilingual = m.value("multilingual", false);
            model.secondsPer10s = m.value("secondsPer10s", 1.0);
            model.recommended = m.value("recommended", false);
        } catch (const nlohmann::json::exception& e) {
            throw std::runtime_error(std::string("an entry is incomplete (") + e.what() + ")");
        }
        const auto parts = net::splitURL(model.url);
        if (!parts || !net::isLoopbackHost(parts->host))
            throw std::runtime_error("the address " + model.url + " is not on this computer");
        if (!lowerHex40(model.sha1)) throw std::runtime_error("the checksum of " + model.id + " is not a SHA-1");
        const std::string path = model.url.substr(0, model.url.find_first_of("?#"));
        const std::string name = path.substr(path.find_last_of('/') + 1);
        if (!plainFileName(name)) throw std::runtime_error("the file name of " + model.url + " is not a plain name");
        model.target = folder / name;
        out.push_back(std::move(model));
    }
    // A file that parses but lists nothing is refused, so the built-in table is used rather than
    // an empty offer.
    if (out.empty()) throw std::runtime_error("it lists no models");
    return out;
}

ModelCatalogue offeredWhisperModels() {
    const OnDeviceWhisperSettings settings = OnDeviceWhisperClient::defaultSettings();
    ModelCatalogue catalogue;
    const char* file = std::getenv(std::string(kModelCatalogueEnvVar).c_str());
    if (file && *file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        try {
            // A file that could not be opened leaves in failed, so it is refused here before its
            // empty text is parsed.
            if (!in) throw std::runtime_error("it cannot be read");
            catalogue.models = parseModelCatalogue(text.str(), settings.modelsFolder);
            return catalogue;
        } catch (const std::exception& e) {
            catalogue.refusal = std::string(kModelCatalogueEnvVar) + " (" + file + ") is not used: " + e.what() + ".";
            // Said once per run, not at every listing.
            static std::once_flag said;
            std::call_once(said, [&] { std::cout << "[Models] " << catalogue.refusal << std::endl; });
        }
    }
    catalogue.models = builtInWhisperModels(settings.downloadBaseURL, settings.modelsFolder);
    return catalogue;
}

bool offeredModelPresent(const OfferedModel& model) {
    std::error_code ec;
    // The error_code overload makes a missing folder or an unreadable path count as absent instead
    // of throwing.
    return std::filesystem::is_regular_file(model.target, ec);
}

void downloadOfferedModel(const OfferedModel& model,
                          const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                          const std::function<bool()>& cancelled) {
    FileDownloadOptions options;
    options.expectedSha1 = model.sha1;
    // Published sizes are rounded to the MiB; the checksum decides.
    options.maximumSize = model.bytes + kMiB;
    options.onProgress = progress;
    options.cancelled = cancelled;
    downloadFile(model.url, model.target, options);
}

}  // namespace talvex

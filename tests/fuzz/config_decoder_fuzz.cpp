// Fuzz entry over the config.json decoder: the input is the file's text. It
// must load or fail with a ConfigError whose message is one short line; any
// other exception, a crash or a long message aborts. A loaded configuration
// must save and load back to the same values.
#include "config/ConfigStore.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void failWith(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %.300s\n", what, detail.c_str());
    std::abort();
}

// Built-in workflows get fresh ids on every load.
talvex::FlowConfig comparable(talvex::FlowConfig c) {
    for (auto& w : c.voiceWorkflows)
        if (w.isBuiltIn) w.id.clear();
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    talvex::FlowConfig config;
    try {
        config = talvex::ConfigStore::decode(text, "config.json");
    } catch (const talvex::ConfigError& e) {
        const std::string message = e.what();
        if (message.size() > 1000) failWith("message too long", message);
        if (message.find('\n') != std::string::npos) failWith("message of several lines", message);
        return 0;
    } catch (const std::exception& e) {
        failWith("unexpected exception", e.what());
    }
    try {
        if (comparable(talvex::ConfigStore::decode(talvex::ConfigStore::encode(config))) != comparable(config))
            failWith("saved configuration reads back differently", text);
    } catch (const std::exception& e) {
        failWith("saved configuration does not load", e.what());
    }
    return 0;
}

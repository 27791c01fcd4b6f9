#pragma once
// What is known about the application that will receive a dictation, taken
// when the recording starts. Capture lives with the desktop integration.
#include "config/FlowConfig.h"

#include <cstdint>
#include <optional>
#include <string>

namespace talvex {

struct DictationContext {
    std::string appName = "Unknown";
    std::string bundleIdentifier;
    std::optional<std::int32_t> processIdentifier;
    std::optional<std::string> styleInstruction;
    StyleMode styleMode = StyleMode::natural;
    std::optional<std::string> activeWindowTitle;
    std::optional<std::string> browserTitle;
    std::optional<std::string> browserURL;
    std::optional<std::string> documentContext;

    bool operator==(const DictationContext&) const = default;
};

}  // namespace talvex

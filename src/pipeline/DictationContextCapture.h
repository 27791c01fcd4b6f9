#pragma once
// Taking the DictationContext when a recording starts: the application in
// front, its style, its window title and the selected text.
#include "config/FlowConfig.h"
#include "config/DictationContext.h"

#include <cstdint>
#include <optional>
#include <string>

namespace talvex {

// Main thread. Never fails: what cannot be read stays absent. With no window
// in front the context is "Unknown" with the default style mode.
DictationContext captureDictationContext(const FlowConfig& config);

// What is known about the application in front.
struct FrontApplication {
    std::string name;        // empty when unknown
    std::string identifier;  // desktop-file ID or WM_CLASS; may be empty
    std::optional<std::int32_t> pid;
    std::optional<std::string> windowTitle;
};

// The context for a front application (or none) and the selected text. Any thread.
DictationContext makeDictationContext(const std::optional<FrontApplication>& front, const FlowConfig& config,
                                      const std::optional<std::string>& selectedText);

// Selected text as the prompt sees it: trimmed of white space, blank gives
// nothing, longer than 500 user-perceived characters is cut to 500 plus "…".
// Any thread.
std::optional<std::string> documentContextFromSelection(const std::optional<std::string>& selectedText);

}  // namespace talvex

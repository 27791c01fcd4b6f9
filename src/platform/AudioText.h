#pragma once
// Printed and shown words of the audio and speech layer that name a platform
// component, kept together so a build for another platform can put its own back.
#include <string_view>

namespace talvex::audioText {

inline constexpr std::string_view recognizerCreateFailed = "[LiveStream] Could not create speech recognizer for ";
inline constexpr std::string_view captureStartFailed = "[LiveStream] Audio capture start failed: ";

}  // namespace talvex::audioText

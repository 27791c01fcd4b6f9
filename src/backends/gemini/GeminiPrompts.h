#pragma once
// Prompts and system instructions of every Gemini call, the dictation output
// budgets and the closeness test of speculative formatting. Pure functions;
// any thread.
#include "config/FlowConfig.h"
#include "config/DictationContext.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvex {

// profileContext: the vocabulary sentence of the user's profile, when there is one.
std::string buildPrompt(const FlowConfig& config, const DictationContext& context,
                        const std::optional<std::string>& profileContext);
std::string buildTextTransformPrompt(const std::string& transcript, const FlowConfig& config,
                                     const DictationContext& context,
                                     const std::optional<std::string>& profileContext);

// 1024 / 2048 / 4096 tokens by recording size, plus the thinking budget.
int audioTranscriptionOutputBudget(std::size_t audioBytes, std::optional<std::int64_t> thinkingBudget);
// 5 × words + 100, kept within 1024…4096.
int dictationFormattingOutputBudget(std::string_view transcript);

namespace geminiprompt {
extern const std::string kTranscriptionSystemInstruction;
extern const std::string kFormatterSystemInstruction;
extern const std::string kVoiceCommandSystemInstruction;
extern const std::string kAudioCommandSystemInstruction;
extern const std::string kMeetingQuestionSystemInstruction;
extern const std::string kCaptionSystemInstruction;
extern const std::string kToEnglishSystemInstruction;
extern const std::string kToHindiSystemInstruction;

std::string voiceCommandPrompt(const std::string& instruction, const std::string& selectedText);
std::string audioCommandPrompt(const std::string& selectedText);
std::string meetingSummaryPrompt(const std::string& transcript);
std::string meetingQuestionPrompt(const std::string& transcript, const std::string& question);
std::string captionPrompt(const std::string& text, const std::string& targetLanguage);
std::string toEnglishPrompt(const std::string& text);
std::string toHindiPrompt(const std::string& text);
}  // namespace geminiprompt

}  // namespace talvex

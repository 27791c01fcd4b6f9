/*
 * Decodes Gemini reply bodies and takes the model's text out of them. GeminiResponse::decode turns
 * the body into typed candidates with strict type checks and throws GeminiReplyDecodingError
 * naming the JSON path of any mismatch. GeminiUsage::read reads token counts leniently and returns
 * nothing for a body that is not a JSON object. extractText, for dictation, unwraps a "transcript"
 * member from each part and falls back to the raw text. extractRawText and extractUncleanedText
 * join the parts as they are, and only extractRawText then runs cleanRawOutputText. Both paths
 * report the reply's own error message first and throw emptyTranscription when no candidate has
 * text.
 */
#include "backends/gemini/GeminiReply.h"

#include "core/UnicodeText.h"
#include "core/VantorError.h"
#include "backends/gemini/GeminiText.h"

#include <nlohmann/json.hpp>

#include <array>

namespace talvex {

using nlohmann::json;
namespace gt = geminitext;

namespace {

json parseBody(std::string_view body) {
    try {
        return json::parse(body.begin(), body.end());
    } catch (const json::parse_error& e) {
        throw GeminiReplyDecodingError("not valid JSON at byte " + std::to_string(e.byte));
    } catch (const json::exception&) {
        // A number too large for a double (1e400) is reported as out of range.
        throw GeminiReplyDecodingError("a number in it is out of range");
    }
}

// Declared [[noreturn]], so in optionalString the get<std::string>() call is reached only for
// strings.
[[noreturn]] void wrongType(const std::string& path, const char* expected) {
    throw GeminiReplyDecodingError("\"" + path + "\" is not " + expected);
}

// Absent and null both decode as absent; any other type than expected fails.
const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<std::string> optionalString(const json& object, const char* key, const std::string& path) {
    const json* value = member(object, key);
    if (!value) return std::nullopt;
    // path is empty or ends in '.', so messages name members such as "candidates[0].finishReason".
    if (!value->is_string()) wrongType(path + key, "a text");
    return value->get<std::string>();
}

const json* optionalObject(const json& object, const char* key, const std::string& path) {
    const json* value = member(object, key);
    if (value && !value->is_object()) wrongType(path + key, "an object");
    return value;
}

const json* optionalArray(const json& object, const char* key, const std::string& path) {
    const json* value = member(object, key);
    if (value && !value->is_array()) wrongType(path + key, "a list");
    return value;
}

// Lenient read: a missing member or a non-integer value such as 12.5 or "12" counts as 0.
std::int64_t integerOrZero(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return 0;
    return it->get<std::int64_t>();
}

}  // namespace

GeminiResponse GeminiResponse::decode(std::string_view body) {
    const json root = parseBody(body);
    // Valid JSON that is an array, string or number at the top level is rejected.
    if (!root.is_object()) throw GeminiReplyDecodingError("the reply is not a JSON object");
    GeminiResponse response;
    // An error object and candidates may both be present and both are kept. checkedCandidates lets
    // the error win when it has a message.
    if (const json* error = optionalObject(root, "error", "")) {
        response.error = ErrorDetails{optionalString(*error, "message", "error.")};
    }
    if (const json* candidates = optionalArray(root, "candidates", "")) {
        std::vector<Candidate> list;
        for (size_t i = 0; i < candidates->size(); ++i) {
            const json& c = (*candidates)[i];
            // Paths end in '.' so member names can be appended directly. The substr drops that dot
            // when the candidate itself is reported, for example "candidates[2]".
            const std::string path = "candidates[" + std::to_string(i) + "].";
            if (!c.is_object()) wrongType(path.substr(0, path.size() - 1), "an object");
            Candidate candidate;
            candidate.finishReason = optionalString(c, "finishReason", path);
            if (const json* content = optionalObject(c, "content", path)) {
                Content decoded;
                if (const json* parts = optionalArray(*content, "parts", path + "content.")) {
                    std::vector<Part> partList;
                    for (size_t k = 0; k < parts->size(); ++k) {
                        const json& p = (*parts)[k];
                        const std::string partPath = path + "content.parts[" + std::to_string(k) + "]";
                        if (!p.is_object()) wrongType(partPath, "an object");
                        // A part with no text member is still kept, with its text left empty.
                        partList.push_back(Part{optionalString(p, "text", partPath + ".")});
                    }
                    decoded.parts = std::move(partList);
                }
                // A content object without parts still yields a Content, whose missing parts make
                // the extractors skip the candidate.
                candidate.content = std::move(decoded);
            }
            list.push_back(std::move(candidate));
        }
        response.candidates = std::move(list);
    }
    return response;
}

std::optional<GeminiUsage> GeminiUsage::read(std::string_view body) {
    // With allow_exceptions set to false, bad JSON yields a discarded value, which fails the
    // is_object test below.
    json root = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (!root.is_object()) return std::nullopt;
    GeminiUsage usage;
    if (auto it = root.find("usageMetadata"); it != root.end() && it->is_object()) {
        usage.thoughtsTokens = integerOrZero(*it, "thoughtsTokenCount");
        usage.outputTokens = integerOrZero(*it, "candidatesTokenCount");
        usage.totalTokens = integerOrZero(*it, "totalTokenCount");
    }
    // Only the first candidate's finishReason is read.
    if (auto it = root.find("candidates"); it != root.end() && it->is_array() && !it->empty()) {
        const json& first = it->front();
        if (first.is_object()) {
            if (auto reason = first.find("finishReason"); reason != first.end() && reason->is_string()) {
                usage.finishReason = reason->get<std::string>();
            }
        }
    }
    return usage;
}

namespace geminireply {

namespace {

// Reply-level errors shared by both extraction paths.
const std::vector<GeminiResponse::Candidate>& checkedCandidates(const GeminiResponse& response) {
    // An error object without a message does not count, and decoding goes on to the candidates.
    if (response.error && response.error->message) {
        throw VantorError::transcriptionFailed(*response.error->message);
    }
    // A reply with no candidates array is invalid. An empty array passes here and ends later in
    // emptyTranscription.
    if (!response.candidates) throw VantorError::invalidServerResponse();
    return *response.candidates;
}

std::optional<std::string> transcriptMember(const json& value) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find("transcript");
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return trimmed(it->get<std::string>());
}

// Any line whose trimmed form starts with three backticks counts as a fence, so "```json" counts
// too.
bool isFenceLine(const std::string& line) { return gt::startsWith(trimmed(line), "```"); }

bool startsWithIgnoringASCIICase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // Only ASCII letters are lowered, so all other bytes must match exactly.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(s[i]) != lower(prefix[i])) return false;
    }
    return true;
}

}  // namespace

void checkFinishReason(const GeminiResponse::Candidate& candidate) {
    if (!candidate.finishReason) return;
    // Compared without regard to case. Any other reason, such as "MAX_TOKENS", throws even when
    // the candidate carries text.
    const std::string upper = uppercased(*candidate.finishReason);
    if (upper != "STOP" && upper != "FINISH_REASON_UNSPECIFIED") {
        throw VantorError::transcriptionFailed("Gemini stopped early: " + *candidate.finishReason);
    }
}

// Candidates are tried in order, and the first whose joined pieces are non-empty after trimming is
// returned. Each candidate's finish reason is checked before its content, so an early stop throws
// even if a later candidate has text.
std::string extractText(std::string_view body) {
    const GeminiResponse response = GeminiResponse::decode(body);
    for (const auto& candidate : checkedCandidates(response)) {
        checkFinishReason(candidate);
        if (!candidate.content || !candidate.content->parts) continue;
        std::string joinedPieces;
        for (const auto& part : *candidate.content->parts) {
            if (!part.text) continue;
            const std::string& received = *part.text;
            // After fence removal each part is first tried as one whole JSON object. It is then
            // searched for embedded objects, so 'Here: {"transcript":"hi"}' gives "hi".
            const std::string s = trimmed(gt::removingCodeFences(received));
            std::optional<std::string> piece = extractTranscriptFromJSONText(s);
            if (!piece) {
                // The first embedded object whose parsed form has a string "transcript" wins.
                // Objects that fail to parse become discarded values and are passed over.
                for (const auto& object : extractBalancedJSONObjects(s)) {
                    const json parsed = json::parse(object, nullptr, /*allow_exceptions=*/false);
                    if (auto transcript = transcriptMember(parsed)) {
                        piece = std::move(transcript);
                        break;
                    }
                }
            }
            if (!piece) {
                // The raw part is used only when it does not look like a JSON wrapper.
                // Wrapper-like text that gave no transcript is dropped instead of inserted.
                if (looksLikeJSONWrapperText(received)) continue;
                piece = received;
            }
            // Pieces are joined with no separator, so "Hello" and " world" give "Hello world".
            joinedPieces += *piece;
        }
        std::string text = trimmed(joinedPieces);
        if (!text.empty()) return text;
    }
    throw VantorError::emptyTranscription();
}

namespace {

// Works like extractText but does no JSON unwrapping. All text parts of a candidate are joined and
// trimmed, and the first non-empty result is returned, cleaned when clean is set.
std::string firstCandidateText(std::string_view body, bool clean) {
    const GeminiResponse response = GeminiResponse::decode(body);
    for (const auto& candidate : checkedCandidates(response)) {
        checkFinishReason(candidate);
        if (!candidate.content || !candidate.content->parts) continue;
        std::string joinedTexts;
        for (const auto& part : *candidate.content->parts) {
            if (part.text) joinedTexts += *part.text;
        }
        const std::string text = trimmed(joinedTexts);
        if (!text.empty()) return clean ? cleanRawOutputText(text) : text;
    }
    throw VantorError::emptyTranscription();
}

}  // namespace

std::string extractRawText(std::string_view body) { return firstCandidateText(body, true); }
std::string extractUncleanedText(std::string_view body) { return firstCandidateText(body, false); }

std::string cleanRawOutputText(std::string_view text) {
    const std::vector<std::string> lines = gt::splitLines(text);
    // When the text holds a fence line, only the lines between it and the next fence line are
    // returned, so "Sure:\n```\nHi\n```" gives "Hi". If the block is unclosed or empty, or no line
    // starts with a fence, the code falls through to removing fence lines only.
    if (gt::contains(text, "```")) {
        size_t opening = 0;
        while (opening < lines.size() && !isFenceLine(lines[opening])) ++opening;
        if (opening < lines.size()) {
            std::vector<std::string> collected;
            bool closed = false;
            for (size_t i = opening + 1; i < lines.size(); ++i) {
                if (isFenceLine(lines[i])) {
                    closed = true;
                    break;
                }
                collected.push_back(lines[i]);
            }
            if (closed && !collected.empty()) return trimmed(gt::joined(collected, "\n"));
        }
    }
    std::vector<std::string> kept;
    for (const auto& line : lines) {
        if (!isFenceLine(line)) kept.push_back(line);
    }
    const std::string result = trimmed(gt::joined(kept, "\n"));

    // Matched against the start of the result without regard to ASCII case. The first lead-in that
    // matches is cut off, together with a following colon and the whitespace around it.
    static constexpr std::array<std::string_view, 10> leadIns = {
        "Here is the email:",         "Here is the email version:",       "Here is the casual version:",
        "Here is the translated text:", "Here is the modified text:",     "Here is the corrected text:",
        "Here is the summary:",       "Sure, here is the modified text:", "Here's the modified text:",
        "Here's the casual version:",
    };
    for (std::string_view leadIn : leadIns) {
        if (!startsWithIgnoringASCIICase(result, leadIn)) continue;
        std::string remainder = trimmed(std::string_view(result).substr(leadIn.size()));
        if (gt::startsWith(remainder, ":")) remainder = trimmed(std::string_view(remainder).substr(1));
        return remainder;
    }
    return result;
}

std::optional<std::string> extractTranscriptFromJSONText(std::string_view text) {
    const json parsed = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    return transcriptMember(parsed);
}

// Braces are counted one character at a time, including any inside quoted strings, and a '}' at
// depth 0 is ignored. Each top-level object is kept only if its text contains "transcript" in
// quotes, so 'a {"x":1} b {"transcript":"hi"}' yields only the second object.
std::vector<std::string> extractBalancedJSONObjects(std::string_view text) {
    std::vector<std::string> objects;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{') {
            if (depth == 0) start = i;
            ++depth;
        } else if (c == '}') {
            if (depth > 1) {
                --depth;
            } else if (depth == 1) {
                std::string_view object = text.substr(start, i - start + 1);
                if (gt::contains(object, "\"transcript\"")) objects.emplace_back(object);
                depth = 0;
            }
        }
    }
    return objects;
}

bool looksLikeJSONWrapperText(std::string_view text) {
    const std::string lower = lowercased(text);
    // The markers are checked on a lowercased copy, so "```JSON" and "Here Is The JSON" also
    // match. Text that starts with '{' after trimming counts as well.
    for (std::string_view marker : {"\"transcript\"", "```json", "```", "here is the json", "json requested"}) {
        if (gt::contains(lower, marker)) return true;
    }
    return gt::startsWith(trimmed(text), "{");
}

bool isRateLimited(std::string_view errorDescription) {
    const std::string lower = lowercased(errorDescription);
    // Any of the three phrases anywhere in the lowercased description counts, so "HTTP 429" and
    // "Rate Limit exceeded" both match.
    return gt::contains(lower, "resource exhausted") || gt::contains(lower, "429") || gt::contains(lower, "rate limit");
}

// Applies the text test to the exception's what() message.
bool isRateLimited(const std::exception& error) { return isRateLimited(std::string_view(error.what())); }

}  // namespace geminireply

}  // namespace talvex

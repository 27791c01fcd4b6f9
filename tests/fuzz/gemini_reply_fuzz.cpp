// Fuzz entry over the reader of generateContent replies: the whole input is a
// reply body as the network delivers it. Reading may refuse a body with the
// documented errors; any other exception, a crash, or text that is not valid
// UTF-8 aborts.
#include "backends/gemini/GeminiReply.h"
#include "core/VantorError.h"

#include "Utf8Check.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using talvex::testing::isValidUtf8;

void check(const std::string& out, const char* what) { talvex::testing::requireValidUtf8(out, what); }

template <typename Read>
void readExpectingOnlyDocumentedErrors(Read read, const char* what) {
    try {
        check(read(), what);
    } catch (const talvex::GeminiReplyDecodingError&) {
    } catch (const talvex::VantorError&) {
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s threw an undocumented error: %s\n", what, e.what());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    namespace reply = talvex::geminireply;

    readExpectingOnlyDocumentedErrors([&] { return reply::extractText(body); }, "extractText");
    readExpectingOnlyDocumentedErrors([&] { return reply::extractRawText(body); }, "extractRawText");
    readExpectingOnlyDocumentedErrors([&] { return reply::extractUncleanedText(body); }, "extractUncleanedText");
    (void)talvex::GeminiUsage::read(body);

    if (isValidUtf8(std::string(body))) {
        check(reply::cleanRawOutputText(body), "cleanRawOutputText");
        if (auto t = reply::extractTranscriptFromJSONText(body)) check(*t, "extractTranscriptFromJSONText");
        for (const auto& object : reply::extractBalancedJSONObjects(body)) check(object, "extractBalancedJSONObjects");
        (void)reply::looksLikeJSONWrapperText(body);
        (void)reply::isRateLimited(body);
    }
    return 0;
}

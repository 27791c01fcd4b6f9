// Fuzz entry over the transcript pipeline: the first two bytes choose the
// configuration switches and the bullet style, the rest is the text (up to
// 4 KB). Every output must be valid UTF-8; anything else aborts.
#include "config/FlowConfig.h"
#include "core/UnicodeText.h"
#include "text/EntityNormalizers.h"
#include "text/LanguageMode.h"
#include "text/SpokenLists.h"
#include "text/TranscriptPostProcessor.h"

#include "Utf8Check.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using talvex::testing::isValidUtf8;

// Aborts through the shared UTF-8 check and labels the failure with the name of the function whose
// output was invalid.
void check(const std::string& out, const char* what) { talvex::testing::requireValidUtf8(out, what); }

// The style byte is taken modulo the six entries, so byte 7 picks "numbered". The list includes an
// empty name and a differently cased one alongside the ordinary styles.
const char* const kStyles[] = {"dash", "asterisk", "numbered", "Ordered", "", "bullet"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Two control bytes are required before any text. Inputs with more than 4096 bytes of text are
    // skipped.
    if (size < 2 || size > 4096 + 2) return 0;
    const uint8_t switches = data[0];
    const uint8_t styleByte = data[1];
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    talvex::FlowConfig config;
    // Each low bit switches one pipeline stage, so 0x0F turns all four on and 0x00 leaves them all
    // off.
    config.convertSpokenFormattingCommands = switches & 0x01;
    config.stripFillers = switches & 0x02;
    config.autoPunctuation = switches & 0x04;
    config.formatSpokenLists = switches & 0x08;
    config.listBulletStyle = kStyles[styleByte % (sizeof(kStyles) / sizeof(kStyles[0]))];
    // Bit 0x10 adds user vocabulary: acronyms with symbols, a replacement whose output starts with
    // '$', and a snippet that expands to two lines.
    if (switches & 0x10) {
        config.acronyms = {"API", "NASA", "C++"};
        config.replacements = {{"gonna", "going to"}, {"k8s", "Kubernetes"}, {"price", "$5"}};
        config.snippets = {{"my sig", "Best,\nSam"}, {"addr", "221B Baker St."}};
    }

    check(talvex::postProcess(text, config), "postProcess");
    check(talvex::formatSpokenListIfNeeded(text, config.listBulletStyle), "formatSpokenListIfNeeded");
    // Bit 0x20 also runs the standalone helpers on the raw text. The two helpers that return no
    // text are only called; a crash in them still aborts the run.
    if (switches & 0x20) {
        check(talvex::transliterateDevanagariToLatin(text), "transliterateDevanagariToLatin");
        check(talvex::canonicalCommandText(text), "canonicalCommandText");
        (void)talvex::detectVoiceEditAction(text);
        (void)talvex::wordCount(text);
        check(talvex::localFormat(text), "localFormat");
    }
    return 0;
}

// Fuzz entry over the stores' decoders: the first byte picks the format
// (history, statistics, profile, meeting notes), the rest is the file's text.
// Each must decode or throw StoreDecodeError with one short line; any other
// exception, a crash or a long message aborts. What decodes must encode and
// decode again to as many records.
#include "config/DictationHistoryStore.h"
#include "config/TalvexStats.h"
#include "config/UserProfileStore.h"
#include "meetings/MeetingNoteStore.h"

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

template <typename Store, typename Count>
void roundTrip(const std::string& text, Count count) {
    auto decoded = Store::decode(text);
    const auto again = Store::decode(Store::encode(decoded));
    if (count(again) != count(decoded)) failWith("records lost on saving", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto size_of = [](const auto& list) { return list.size(); };
    try {
        switch (data[0] % 4) {
        case 0:
            roundTrip<talvex::DictationHistoryStore>(text, size_of);
            break;
        case 1:
            roundTrip<talvex::DictationStatsStore>(text, size_of);
            break;
        case 2:
            roundTrip<talvex::UserProfileStore>(
                text, [](const talvex::UserProfileStore::Profile& p) { return p.wordFrequency.size(); });
            break;
        default:
            roundTrip<talvex::MeetingNoteStore>(text, size_of);
            break;
        }
    } catch (const talvex::StoreDecodeError& e) {
        const std::string message = e.what();
        if (message.size() > 1000) failWith("message too long", message);
        if (message.find('\n') != std::string::npos) failWith("message of several lines", message);
    } catch (const std::exception& e) {
        failWith("unexpected exception", e.what());
    }
    return 0;
}

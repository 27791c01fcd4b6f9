/*
 * Implements the post-process command. runPostProcessCommand owns the input buffer, and cleanUp
 * fills it through readAll. cleanUp turns each failed read outcome into one message and exit
 * status 1, then runs postProcess and writes the result. The buffer lives in the outer function so
 * that its bad_alloc handler can release it before writing a message.
 */
#include "text/PostProcessCommand.h"

#include "config/FlowConfig.h"
#include "text/TranscriptPostProcessor.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <ostream>
#include <string>

namespace talvex {

namespace {

enum class ReadOutcome { complete, directory, overLimit, failed };

// Reads `fd` until its end, waiting when it has nothing yet (a terminal, or a
// pipe opened without blocking), and stops one byte past `limit`.
ReadOutcome readAll(int fd, std::size_t limit, std::string& text, int& error) {
    struct stat st {};
    // A directory is recognised before any read. A failed fstat falls through to read, which
    // reports the error itself.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return ReadOutcome::directory;
    char buffer[64 * 1024];
    for (;;) {
        // room is never zero and never wraps: the loop returns as soon as size exceeds limit, so
        // size is at most limit here. Asking for one byte past the limit tells exactly-limit input
        // from too much. With limit 10 and 10 bytes read, a read returning 0 gives complete and
        // one more byte gives overLimit.
        const std::size_t room = limit + 1 - text.size();
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, room));
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
            if (text.size() > limit) return ReadOutcome::overLimit;
            continue;
        }
        if (got == 0) return ReadOutcome::complete;
        if (errno == EINTR) continue;
        // A non-blocking descriptor with nothing yet waits in poll with no timeout, then reads
        // again. The poll result is not checked; the next read reports any error.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        // read on a directory can also fail this way when fstat did not already report it.
        if (errno == EISDIR) return ReadOutcome::directory;
        // errno is saved before strerror or stream output can change it.
        error = errno;
        return ReadOutcome::failed;
    }
}

// Sizes are in whole mebibytes by integer division: 16 MiB prints '16 MB' and 1.5 MiB prints '1
// MB'. Anything below 1 MiB prints in bytes.
std::string sizeText(std::size_t bytes) {
    if (bytes >= 1024 * 1024) return std::to_string(bytes / (1024 * 1024)) + " MB";
    return std::to_string(bytes) + " bytes";
}

// Reads, cleans and writes; the text read so far is `text`, for the caller to
// free when memory runs out.
int cleanUp(const FlowConfig& config, int input, std::ostream& out, std::ostream& err, std::size_t limit,
            std::string& text) {
    int error = 0;
    switch (readAll(input, limit, text, error)) {
        case ReadOutcome::complete: break;
        case ReadOutcome::directory:
            err << "Standard input is a folder, not text. Pipe or redirect the text into talvex --post-process, "
                   "for example: talvex --post-process < notes.txt"
                << std::endl;
            return 1;
        case ReadOutcome::overLimit:
            err << "Standard input holds more than " << sizeText(limit)
                << " of text, more than talvex --post-process takes at once. Split the text into smaller parts."
                << std::endl;
            return 1;
        case ReadOutcome::failed:
            err << "Could not read the text from standard input (" << std::strerror(error)
                << "). Pipe or redirect the text into talvex --post-process." << std::endl;
            return 1;
    }
    PostProcessNotes notes;
    const std::string result = postProcess(text, config, &notes);
    // Too-long snippets give only a warning; the result is still written.
    if (notes.snippetsOverLimit) err << kSnippetsTooLongMessage << "; the text is left unexpanded." << std::endl;
    // An empty result writes nothing, not even the line feed.
    if (!result.empty()) out << result << '\n';
    out.flush();
    // The stream state is checked after the flush, so a write that fails during << or during the
    // flush is reported.
    if (!out) {
        err << "Could not write the result to standard output." << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace

int runPostProcessCommand(const FlowConfig& config, int input, std::ostream& out, std::ostream& err,
                          std::size_t limit) {
    std::string text;
    try {
        return cleanUp(config, input, out, err, limit, text);
    } catch (const std::bad_alloc&) {
        // Swapping with an empty string frees the buffer's capacity, which clear() is not required
        // to do, so the message below has memory to use.
        std::string().swap(text);
        err << "Not enough memory to clean up the text. Close other programs or split the text into smaller parts."
            << std::endl;
        return 1;
    }
}

}  // namespace talvex

/*
 * A background thread writes queued samples into the virtual microphone's pipe, 320 samples every
 * 20 ms, padding with zeros when the queue runs short so the pipe source gets a steady real-time
 * stream. enqueue appends under the mutex; the thread takes each chunk under the same mutex,
 * writes it outside the lock, then notifies. waitUntilWritten wakes once the queue is empty or the
 * feeder is stopping. The destructor sets stopping_, wakes and joins the thread, then closes the
 * pipe.
 */
#include "MicFeeder.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace talvex::testing {

namespace {
constexpr std::size_t kChunk = 320;  // 20 ms
}

// With no path and no variable, fd_ stays -1, ok() is false and no thread starts.
MicFeeder::MicFeeder(std::string fifoPath) {
    if (fifoPath.empty()) {
        const char* env = std::getenv("TALVEX_MIC_FIFO");
        if (!env) return;
        fifoPath = env;
    }
    // Opening a FIFO for writing blocks until a reader has it open.
    fd_ = ::open(fifoPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    thread_ = std::thread([this] { loop(); });
}

MicFeeder::~MicFeeder() {
    {
        // stopping_ is set under the mutex so every predicate that reads it sees the change.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    // The descriptor is closed only after the join, so the thread never writes to a closed one.
    if (fd_ >= 0) ::close(fd_);
}

void MicFeeder::enqueue(const std::vector<std::int16_t>& samples) {
    std::lock_guard lock(mutex_);
    queue_.insert(queue_.end(), samples.begin(), samples.end());
}

void MicFeeder::waitUntilWritten() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return queue_.empty() || stopping_; });
}

bool MicFeeder::waitUntilWritten(double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                        [this] { return queue_.empty() || stopping_; });
}

void MicFeeder::loop() {
    auto next = std::chrono::steady_clock::now();
    std::vector<std::int16_t> chunk(kChunk);
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Returns true only when stopping; otherwise the 20 ms deadline has passed.
            if (cv_.wait_until(lock, next, [this] { return stopping_; })) return;
            const std::size_t n = std::min(kChunk, queue_.size());
            std::copy_n(queue_.begin(), n, chunk.begin());
            // With 100 samples queued, the chunk is those 100 followed by 220 zeros.
            std::fill(chunk.begin() + static_cast<long>(n), chunk.end(), 0);
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(n));
        }
        const char* bytes = reinterpret_cast<const char*>(chunk.data());
        std::size_t left = chunk.size() * sizeof(std::int16_t);
        while (left > 0) {
            // A full pipe (nothing records) must not keep the feeder from stopping.
            pollfd out{fd_, POLLOUT, 0};
            // The 100 ms poll limit means stopping_ is checked at least that often.
            const int ready = ::poll(&out, 1, 100);
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
            }
            if (ready < 0 && errno != EINTR) return;
            // A timeout or EINTR retries the poll.
            if (ready <= 0) continue;
            const ssize_t w = ::write(fd_, bytes, left);  // a chunk is below PIPE_BUF: never blocks after POLLOUT
            // A write error or zero-byte write ends the thread.
            if (w <= 0) return;
            bytes += w;
            left -= static_cast<std::size_t>(w);
        }
        // Wakes waitUntilWritten callers once a chunk has reached the pipe.
        cv_.notify_all();
        // Stepping from the previous deadline rather than from now keeps the pace from drifting,
        // and a late thread catches up because wait_until returns at once.
        next += std::chrono::milliseconds(20);
    }
}

std::vector<std::int16_t> clickPattern(std::int16_t base) {
    std::vector<std::int16_t> click(800);
    // With the default base, the ramp runs 10000, 10007, … 15593.
    for (std::size_t i = 0; i < click.size(); ++i) click[i] = static_cast<std::int16_t>(base + static_cast<int>(i) * 7);
    return click;
}

long findSequence(const std::vector<std::int16_t>& haystack, const std::vector<std::int16_t>& needle) {
    const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
    // Gives the index of the first match.
    return it == haystack.end() ? -1 : static_cast<long>(it - haystack.begin());
}

std::vector<std::int16_t> readWavSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples;
    // Samples are read little-endian after the 44-byte header; a trailing odd byte is ignored, and
    // an unreadable file gives no samples.
    for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
        samples.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                                    (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return samples;
}

}  // namespace talvex::testing

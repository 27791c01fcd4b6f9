#pragma once
// Audio that arrives in pieces of any size, handed on in slices of one size
// laid on a grid counted from the stream's first sample. A recogniser fed this
// way gets the same slices, and so makes the same decisions at their ends,
// however the audio was cut on its way to it (a file format's packets, a
// sound server's fragments, the queue's grouping).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvex {

class FixedSlicer {
public:
    explicit FixedSlicer(std::size_t sliceSamples) : size_(std::max<std::size_t>(1, sliceSamples)) {
        held_.reserve(size_);
    }

    // Calls each(samples, count) for every whole slice the new samples
    // complete; what is left (less than a slice) is held for the next piece.
    template <typename Each>
    void push(const std::int16_t* samples, std::size_t count, Each&& each) {
        if (!held_.empty()) {
            const std::size_t take = std::min(size_ - held_.size(), count);
            held_.insert(held_.end(), samples, samples + take);
            samples += take;
            count -= take;
            if (held_.size() < size_) return;
            each(static_cast<const std::int16_t*>(held_.data()), held_.size());
            held_.clear();
        }
        for (; count >= size_; samples += size_, count -= size_) each(samples, size_);
        held_.assign(samples, samples + count);
    }

    // At the end of the stream: the held rest, shorter than a slice, if any.
    template <typename Each>
    void flush(Each&& each) {
        if (held_.empty()) return;
        each(static_cast<const std::int16_t*>(held_.data()), held_.size());
        held_.clear();
    }

    [[nodiscard]] std::size_t held() const { return held_.size(); }

private:
    std::size_t size_;
    std::vector<std::int16_t> held_;
};

}  // namespace talvex

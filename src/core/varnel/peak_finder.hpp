// Peak finder over a stream of samples: the mode search feeds it one sample
// after another, so that a window of any length needs no array of samples.
#pragma once

#include <cstdint>
#include <vector>

namespace varnel {

/// A peak: the run of equal samples [start, end) and its height, the sample
/// value at `start`.
struct Peak {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    double height = 0.0;

    friend constexpr bool operator==(const Peak&, const Peak&) = default;
};

/// Finds the peaks of y_0, y_1, ... as the samples arrive.
///
/// A peak is a sample, or a run of equal samples, entered from a sample not
/// above it and left by a strict fall. The rule, with z = y_0 - y_0 as the zero
/// of every comparison (NaN when y_0 is not finite, and then nothing passes),
/// the left difference L = y_1 - y_0 and an optional run start p: for each
/// later sample y_i, with r = y_(i-1) - y_i,
///  - L not >= z (a fall, or NaN): L = z - r, no run;
///  - r == z: a run of equal samples begins at i - 1 unless one is open;
///  - r not >= z (a rise, or NaN): L = z - r, no run;
///  - otherwise (a fall after a rise or a level): a peak [p or i - 1, i),
///    then L = z - r, no run.
/// A level run entered by a fall therefore begins at its second sample. The
/// first and last samples are never part of a peak, and neither is a NaN
/// sample or its neighbours. Peaks whose height is >= the minimum height are
/// retained (a NaN height never is); the others are dropped at once.
class PeakFinder {
public:
    explicit PeakFinder(double min_height) : min_height_(min_height) {}

    /// Starts a new sequence with the same minimum height; the retained peaks
    /// are cleared but their storage is kept.
    void reset() {
        count_ = 0;
        has_run_ = false;
        peaks_.clear();
    }

    /// Feeds the next sample.
    void push(double y) {
        const std::uint64_t i = count_++;
        if (i >= 2) {
            const double r = previous_ - y;
            if (!(left_ >= zero_)) {
                left_ = zero_ - r;
                has_run_ = false;
            } else if (r == zero_) {
                if (!has_run_) {
                    has_run_ = true;
                    run_start_ = i - 1;
                    run_height_ = previous_;
                }
            } else if (!(r >= zero_)) {
                left_ = zero_ - r;
                has_run_ = false;
            } else {
                const std::uint64_t start = has_run_ ? run_start_ : i - 1;
                const double height = has_run_ ? run_height_ : previous_;
                if (height >= min_height_) peaks_.push_back({start, i, height});
                left_ = zero_ - r;
                has_run_ = false;
            }
        } else if (i == 0) {
            zero_ = y - y;
        } else {
            left_ = y - previous_;
        }
        previous_ = y;
    }

    /// True once the sequence can yield no further peak: its first sample was
    /// not finite, so no comparison with the zero z ever passes.
    bool exhausted() const { return count_ > 0 && zero_ != zero_; }

    /// Number of samples fed since construction or the last reset.
    std::uint64_t count() const { return count_; }

    /// The retained peaks in the order they were found.
    const std::vector<Peak>& peaks() const { return peaks_; }

    /// Sorts the retained peaks by height, highest first; equal heights keep
    /// the order in which they were found.
    void sort_by_height();

private:
    double min_height_;
    std::uint64_t count_ = 0;
    double zero_ = 0.0;
    double previous_ = 0.0;
    double left_ = 0.0;
    bool has_run_ = false;
    std::uint64_t run_start_ = 0;
    double run_height_ = 0.0;
    std::vector<Peak> peaks_;
};

}  // namespace varnel

// The frequencies of an AC sweep, one at a time: a sweep of millions of
// points needs no list of them, and a sweep that cannot be laid out in
// doubles and a 32-bit count is refused before anything runs.
#pragma once

#include <string>

#include "engine_api.h"

namespace sc {

class SC_ENGINE_API FrequencySweep {
public:
    // The most frequencies a sweep may have in all: its count is an int.
    static constexpr long kMaxFrequencies = 2147483647;

    // Why a sweep cannot be run ("" when it can) and the field to change:
    // 0 the kind, 1 the point count, 2 fstart, 3 fstop.
    struct Refusal {
        std::string why;  // "fstart of a dec sweep must be ...", to follow ".ac "
        int field = 0;
    };
    // `kind` dec, oct or lin; `points` per decade or octave, or in all for lin.
    static Refusal check(const std::string& kind, double points, double fstart, double fstop);

    // A sweep check() accepts.
    FrequencySweep(const std::string& kind, long points, double fstart, double fstop);

    long count() const { return count_; }
    // The k-th frequency, 0 <= k < count(): the ends are fstart and fstop.
    double at(long k) const;

private:
    bool lin_ = false;
    double fstart_ = 1.0, fstop_ = 1.0;
    double base_ = 10.0;  // dec or oct
    double per_ = 1.0;    // points per decade or octave
    long regular_ = 0;    // log sweeps: the points on the grid; one more ends at fstop
    long count_ = 0;
};

}  // namespace sc

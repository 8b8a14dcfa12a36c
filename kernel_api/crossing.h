/* Where a crossing value changed sign within a step: the rule the units'
 * 'above attributes and the kernel's behavioural expressions share, so
 * every crossing is located alike. */
#ifndef SOLVERCORE_CROSSING_H
#define SOLVERCORE_CROSSING_H

/* A crossing value went from `accepted` (the last time point) to `trial`
 * (the end of a step of length `step`). 0 when its sign held; else 1, with
 * the distance back from the trial point to the interpolated zero in *back.
 * The step is to be retried shorter when *back exceeds `tolerance`. The
 * retry of a rising crossing stops just short of the zero; one whose zero
 * lies at or before the previous point still advances by about a tolerance. */
static inline int crossing_back(double accepted, double trial, double step, double tolerance,
                                double* back) {
    if ((trial > 0.0) == (accepted > 0.0)) return 0;
    double x = trial / (trial - accepted) * step;
    if (trial > 0.0) {
        if (x >= step) x = x - tolerance;
        x = x + tolerance * 0.0001;
    }
    *back = x;
    return 1;
}

#endif /* SOLVERCORE_CROSSING_H */

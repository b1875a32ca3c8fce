// Penalty values: how validating routines tell an optimiser that a parameter
// lies outside its admissible region. The value grows with the distance from
// that region, so it can be added to an objective.
#ifndef KESTRELBANNER_COMMON_PENALTY_H
#define KESTRELBANNER_COMMON_PENALTY_H

namespace kestrelbanner {

constexpr double kPenaltyScale = -1e15;

// What a routine returns when the data, not a parameter, are inadmissible.
constexpr double kDataPenalty = kPenaltyScale;

// The penalty for a failed check whose distance from admissibility is x.
constexpr double penalty(double x) { return x * x * kPenaltyScale; }

}  // namespace kestrelbanner

#endif

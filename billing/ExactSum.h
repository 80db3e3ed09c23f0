#pragma once

#include <cmath>
#include <utility>
#include <vector>

namespace qiv {

// A sum of doubles kept exactly (as non-overlapping partial sums) and rounded
// once, correctly, when read. Unlike adding up in turn, its value does not
// depend on the order of the terms, so sums built in parts and merged equal
// the sum built in one go.
class ExactSum {
 public:
  void add(double x) {
    if (!std::isfinite(x)) {
      special_ += x;
      return;
    }
    // In place: the partials only ever shrink here but for the last one, so
    // the vector is resized only when their count changes.
    double* const d = partials_.data();
    const size_t n = partials_.size();
    size_t i = 0;
    for (size_t j = 0; j < n; ++j) {
      double y = d[j];
      if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
      const double hi = x + y;
      const double lo = y - (hi - x);
      if (lo != 0.0) d[i++] = lo;
      x = hi;
    }
    if (i < n) {
      d[i] = x;
      if (i + 1 < n) partials_.resize(i + 1);
    } else {
      partials_.push_back(x);
    }
  }

  void merge(const ExactSum& o) {
    for (double p : o.partials_) add(p);
    special_ += o.special_;
  }

  // The sum as kept, so that it can be stored and added to later: a sum made
  // again by adding these is this sum.
  const std::vector<double>& partials() const { return partials_; }
  double special() const { return special_; }

  double value() const {
    if (special_ != 0.0 || std::isnan(special_)) return special_;
    size_t n = partials_.size();
    if (n == 0) return 0.0;
    double hi = partials_[--n];
    double lo = 0.0;
    while (n > 0) {
      const double x = hi;
      const double y = partials_[--n];
      hi = x + y;
      lo = y - (hi - x);
      if (lo != 0.0) break;
    }
    // Halfway between two doubles: round to even by looking at the next term.
    if (n > 0 && ((lo < 0 && partials_[n - 1] < 0) || (lo > 0 && partials_[n - 1] > 0))) {
      const double y = lo * 2;
      const double x = hi + y;
      if (y == x - hi) hi = x;
    }
    return hi;
  }

 private:
  std::vector<double> partials_;
  double special_ = 0.0;  // infinities and NaN, which have no exact sum
};

}  // namespace qiv

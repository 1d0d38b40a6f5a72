#pragma once

#include <boost/multiprecision/cpp_dec_float.hpp>

#include <optional>
#include <utility>

namespace vk {

// Base-10 arithmetic with 50 significant digits: percentages come out as a person would work
// them on paper, without binary rounding.
using Decimal = boost::multiprecision::cpp_dec_float_50;

// How a figure moved between a period and its comparison period.
class PeriodChange {
public:
    enum class Kind {
        percentage,   // the relative change, in per cent
        unavailable,  // no comparison is possible
        newFigure,    // the figure rose from zero (no percentage of zero exists)
        noChange,     // the figure was zero and is still zero
    };

    static PeriodChange percentage(Decimal percent) {
        return PeriodChange{Kind::percentage, std::move(percent)};
    }
    static PeriodChange unavailable() { return PeriodChange{Kind::unavailable, {}}; }
    static PeriodChange newFigure() { return PeriodChange{Kind::newFigure, {}}; }
    static PeriodChange noChange() { return PeriodChange{Kind::noChange, {}}; }

    Kind kind() const { return kind_; }
    // The change in per cent; present only for Kind::percentage.
    std::optional<Decimal> percent() const {
        return kind_ == Kind::percentage ? std::optional<Decimal>{percent_} : std::nullopt;
    }

    // Two percentages are equal when their numbers are (20 equals 20.0).
    friend bool operator==(const PeriodChange& lhs, const PeriodChange& rhs) {
        return lhs.kind_ == rhs.kind_ &&
               (lhs.kind_ != Kind::percentage || lhs.percent_ == rhs.percent_);
    }

private:
    PeriodChange(Kind kind, Decimal percent) : kind_(kind), percent_(std::move(percent)) {}

    Kind kind_;
    Decimal percent_;
};

}  // namespace vk

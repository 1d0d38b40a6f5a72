/*
 * Gives GoogleTest text for domain values that it would otherwise show as raw bytes. The overloads
 * sit in namespace vk because GoogleTest finds PrintTo by argument-dependent lookup, and they
 * build on each other: a range prints two dates, a revenue change prints money and a period
 * change. A test file has to include this header before its assertions use these types.
 */
#pragma once

// Readable failure messages for the domain types in GoogleTest output.

#include "domain/DateRange.h"
#include "domain/Money.h"
#include "domain/PeriodChange.h"
#include "domain/ReportingDate.h"
#include "domain/RevenueMath.h"

#include <ostream>

namespace vk {

// Prints the fields unpadded and unchecked, such as 2024-3-1, so impossible dates like 2023-2-29
// can be shown too.
inline void PrintTo(const ReportingDate& date, std::ostream* os) {
    *os << date.year << '-' << date.month << '-' << date.day;
}

inline void PrintTo(const ReportingDateDecodeError& error, std::ostream* os) {
    *os << "reason " << static_cast<int>(error.reason) << " member \"" << error.member << '"';
}

inline void PrintTo(const DateRange& range, std::ostream* os) {
    PrintTo(range.start(), os);
    *os << " to ";
    PrintTo(range.end(), os);
}

inline void PrintTo(const Money& money, std::ostream* os) {
    *os << money.minorUnits() << ' ' << money.currencyCode();
}

inline void PrintTo(const PeriodChange& change, std::ostream* os) {
    // Only the percentage kind reads percent(), which is dereferenced without a further check.
    switch (change.kind()) {
        case PeriodChange::Kind::percentage:
            *os << "percentage(" << change.percent()->str() << ")";
            return;
        case PeriodChange::Kind::unavailable:
            *os << "unavailable";
            return;
        case PeriodChange::Kind::newFigure:
            *os << "newFigure";
            return;
        case PeriodChange::Kind::noChange:
            *os << "noChange";
            return;
    }
}

inline void PrintTo(const RevenueChange& change, std::ostream* os) {
    *os << "(";
    if (change.absolute) {
        PrintTo(*change.absolute, os);
    } else {
        *os << "nothing";
    }
    *os << ", ";
    PrintTo(change.percentage, os);
    *os << ")";
}

}  // namespace vk

#include "domain/Money.h"

#include "domain/Precondition.h"

namespace vk {

namespace {

// Currency codes are ASCII letters, so an ASCII upper-casing is the whole normalisation; it
// also never changes the code's length.
std::string upperCased(std::string_view code) {
    std::string result{code};
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

}  // namespace

Money::Money(std::int64_t minorUnits, std::string_view currencyCode)
    : minorUnits_(minorUnits), currencyCode_(upperCased(currencyCode)) {
    VK_PRECONDITION(currencyCode_.size() == 3, "Money needs a currency code of 3 characters");
}

}  // namespace vk

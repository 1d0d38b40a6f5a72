#pragma once

// The failure of a result, or nothing when it succeeded: compares in one EXPECT_EQ with an error
// or with std::nullopt.

#include <expected>
#include <optional>

namespace vk::test {

template <typename T, typename E>
std::optional<E> errorOf(const std::expected<T, E>& result) {
    return result ? std::nullopt : std::optional<E>(result.error());
}

}  // namespace vk::test

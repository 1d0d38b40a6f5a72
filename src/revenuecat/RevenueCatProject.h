#pragma once

#include <QString>

#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "revenuecat/RevenueCatReportingError.h"

namespace vk {

// One RevenueCat project. Its identifier is not checked here: every request that puts it into a
// path checks it first.
struct RevenueCatProject {
    QString id;
    QString name;

    // {"id": string, "name": string}, both required; other keys are ignored.
    static std::expected<RevenueCatProject, RevenueCatReportingError> fromJson(
        const nlohmann::json& object);

    friend bool operator==(const RevenueCatProject&, const RevenueCatProject&) = default;
};

}  // namespace vk

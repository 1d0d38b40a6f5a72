#pragma once

#include <QString>

#include <expected>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "revenuecat/RevenueCatProject.h"
#include "revenuecat/RevenueCatReportingError.h"

namespace vk {

// One page of the project list. The projects are read from "items", or from "projects" when
// "items" is absent or null; a page with neither holds no projects and still decodes. One project
// that fails fails the page.
struct RevenueCatProjectList {
    std::vector<RevenueCatProject> items;
    std::optional<QString> nextPage;  // "next_page"

    static std::expected<RevenueCatProjectList, RevenueCatReportingError> fromJson(
        const nlohmann::json& object);
};

}  // namespace vk

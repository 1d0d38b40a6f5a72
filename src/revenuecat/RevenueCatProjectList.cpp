/*
 * Decodes one page of a project listing from JSON: first the optional link to the next page, then
 * the projects in array order, stopping at the first that fails and passing on its error.
 */
#include "revenuecat/RevenueCatProjectList.h"

#include "revenuecat/RevenueCatJsonFields.h"

namespace vk {

std::expected<RevenueCatProjectList, RevenueCatReportingError> RevenueCatProjectList::fromJson(
    const nlohmann::json& object) {
    constexpr auto fail = RevenueCatReportingError::invalidResponse;
    RevenueCatProjectList page;
    if (!object.is_object() ||
        !revenuecat::readOptionalString(object, "next_page", page.nextPage)) {
        return std::unexpected(fail);
    }
    const nlohmann::json* projects = revenuecat::member(object, "items");
    if (projects == nullptr) {
        projects = revenuecat::member(object, "projects");
    }
    // The link read above is kept, so a page without a list still leads on to the next one.
    if (projects == nullptr) {
        return page;
    }
    if (!projects->is_array()) {
        return std::unexpected(fail);
    }
    page.items.reserve(projects->size());
    for (const nlohmann::json& element : *projects) {
        auto project = RevenueCatProject::fromJson(element);
        if (!project) {
            return std::unexpected(project.error());
        }
        page.items.push_back(std::move(*project));
    }
    return page;
}

}  // namespace vk

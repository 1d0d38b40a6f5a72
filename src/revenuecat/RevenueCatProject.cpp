/*
 * Reads a project from JSON; the object check comes first in the condition, so no field is looked
 * up in a value of another type.
 */
#include "revenuecat/RevenueCatProject.h"

#include "revenuecat/RevenueCatJsonFields.h"

namespace vk {

std::expected<RevenueCatProject, RevenueCatReportingError> RevenueCatProject::fromJson(
    const nlohmann::json& object) {
    RevenueCatProject project;
    if (!object.is_object() || !revenuecat::readString(object, "id", project.id) ||
        !revenuecat::readString(object, "name", project.name)) {
        return std::unexpected(RevenueCatReportingError::invalidResponse);
    }
    return project;
}

}  // namespace vk

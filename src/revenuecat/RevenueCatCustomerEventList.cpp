/*
 * Decodes one customer's events answer through the shared page reader; because that reader is told
 * not to look for a next page, unusedNextPage stays empty.
 */
#include "revenuecat/RevenueCatCustomerEventList.h"

#include "revenuecat/RevenueCatListPage.h"

namespace vk {

std::expected<RevenueCatCustomerEventList, RevenueCatReportingError>
RevenueCatCustomerEventList::fromJson(const nlohmann::json& object) {
    RevenueCatCustomerEventList list;
    std::optional<QString> unusedNextPage;
    RevenueCatReportingError error{};
    if (!revenuecat::readListPage(object, false, list.items, unusedNextPage, error)) {
        return std::unexpected(error);
    }
    return list;
}

}  // namespace vk

/*
 * Decodes one page of customers: readListPage fills the items and the next-page path in place, and
 * one bad element discards the whole page.
 */
#include "revenuecat/RevenueCatCustomerList.h"

#include "revenuecat/RevenueCatListPage.h"

namespace vk {

std::expected<RevenueCatCustomerList, RevenueCatReportingError> RevenueCatCustomerList::fromJson(
    const nlohmann::json& object) {
    RevenueCatCustomerList page;
    RevenueCatReportingError error{};
    if (!revenuecat::readListPage(object, true, page.items, page.nextPage, error)) {
        return std::unexpected(error);
    }
    return page;
}

}  // namespace vk

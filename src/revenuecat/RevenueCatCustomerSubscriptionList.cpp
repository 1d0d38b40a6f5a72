/*
 * Decodes one page of a customer's subscriptions through readListPage; a failure returns the
 * reader's error, and the elements decoded before it are dropped with the page.
 */
#include "revenuecat/RevenueCatCustomerSubscriptionList.h"

#include "revenuecat/RevenueCatListPage.h"

namespace vk {

std::expected<RevenueCatCustomerSubscriptionList, RevenueCatReportingError>
RevenueCatCustomerSubscriptionList::fromJson(const nlohmann::json& object) {
    RevenueCatCustomerSubscriptionList page;
    RevenueCatReportingError error{};
    if (!revenuecat::readListPage(object, true, page.items, page.nextPage, error)) {
        return std::unexpected(error);
    }
    return page;
}

}  // namespace vk

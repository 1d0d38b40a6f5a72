#pragma once

// Pieces of request URLs, written as percent-encoded text so that what goes on the wire is
// exactly what was built.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace vk::revenuecat {

using QueryItems = std::vector<std::pair<QByteArray, QString>>;

// The items every listing asks for a page. RevenueCat gives 20 to a request without a limit, and
// the "next_page" links it hands out may carry none (its published examples hold only
// "starting_after"), so each link followed is made to ask this many again (keepingPageSize()).
inline constexpr int listPageSize = 100;

// "/v2/projects/" and the identifier, which must have passed the project-identifier check (so
// it is plain ASCII and goes into the path unchanged).
QByteArray projectPath(const QString& projectID);

// "name=value&..." in the given order; everything but letters, digits and "-._~" is escaped.
QByteArray encodeQuery(const QueryItems& items);

// A customer identifier as one path segment: the characters a path allows are kept, except "/",
// "?" and "#", which are escaped like everything else. Nothing for text that is not valid UTF-16,
// and nothing for "." and "..": every layer between here and the resource (QUrl, the network
// stack, the server) reads those as "this" and "the parent" segment, escaped or not, so they
// cannot name a customer.
std::optional<QByteArray> encodedPathSegment(const QString& text);

// Whether the path of `pathAndQuery` (everything before "?" or "#") holds a "." or ".." segment,
// also when its dots are percent-encoded. Such a path names another resource once normalised.
bool hasDotSegment(QByteArrayView pathAndQuery);

// A listing page's URL (absolute, or a path with its query; percent-encoded) asking for
// `listPageSize` items: "limit=100" is put after the query's other items, which stay as they are,
// when none of them is named "limit"; a URL that names its own limit comes back unchanged.
QByteArray keepingPageSize(QByteArray url);

}  // namespace vk::revenuecat

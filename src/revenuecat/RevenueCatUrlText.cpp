#include "revenuecat/RevenueCatUrlText.h"

#include <QStringView>

namespace vk::revenuecat {

QByteArray projectPath(const QString& projectID) {
    return "/v2/projects/" + projectID.toLatin1();
}

QByteArray encodeQuery(const QueryItems& items) {
    QByteArray query;
    for (const auto& [name, value] : items) {
        if (!query.isEmpty()) {
            query += '&';
        }
        query += name.toPercentEncoding();
        query += '=';
        query += value.toUtf8().toPercentEncoding();
    }
    return query;
}

std::optional<QByteArray> encodedPathSegment(const QString& text) {
    if (!QStringView(text).isValidUtf16()) {
        return std::nullopt;
    }
    // Letters, digits and "-._~" are never escaped; these are the other characters a path
    // segment may hold as they are.
    return text.toUtf8().toPercentEncoding("!$&'()*+,;=:@");
}

}  // namespace vk::revenuecat

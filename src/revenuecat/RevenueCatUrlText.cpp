#include "revenuecat/RevenueCatUrlText.h"

#include <QList>
#include <QStringView>

namespace vk::revenuecat {

namespace {

bool isDotSegment(const QByteArray& decoded) {
    return decoded == "." || decoded == "..";
}

}  // namespace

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
    if (!QStringView(text).isValidUtf16() || isDotSegment(text.toUtf8())) {
        return std::nullopt;
    }
    // Letters, digits and "-._~" are never escaped; these are the other characters a path
    // segment may hold as they are.
    return text.toUtf8().toPercentEncoding("!$&'()*+,;=:@");
}

bool hasDotSegment(QByteArrayView pathAndQuery) {
    qsizetype end = pathAndQuery.size();
    for (const char stop : {'?', '#'}) {
        const qsizetype at = pathAndQuery.indexOf(stop);
        if (at >= 0 && at < end) {
            end = at;
        }
    }
    const QByteArray path = pathAndQuery.first(end).toByteArray();
    for (const QByteArray& segment : path.split('/')) {
        if (isDotSegment(QByteArray::fromPercentEncoding(segment))) {
            return true;
        }
    }
    return false;
}

}  // namespace vk::revenuecat

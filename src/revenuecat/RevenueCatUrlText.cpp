/*
 * Builds and checks percent-encoded pieces of request URLs. The encoding functions start from raw
 * text. The checking ones take finished URL text and decode a path segment or query name before
 * comparing it, so an escaped spelling counts like the plain one. No state is kept between calls.
 */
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
        // Splitting comes before decoding, so an escaped slash starts no new segment: "a%2F.." is
        // one segment that decodes to "a/..", while "%2E%2e" decodes to ".." and is caught.
        if (isDotSegment(QByteArray::fromPercentEncoding(segment))) {
            return true;
        }
    }
    return false;
}

QByteArray keepingPageSize(QByteArray url) {
    const qsizetype fragment = url.indexOf('#');
    const qsizetype end = fragment >= 0 ? fragment : url.size();
    const qsizetype question = url.first(end).indexOf('?');
    if (question >= 0) {
        const QByteArray query = url.sliced(question + 1, end - question - 1);
        for (const QByteArray& item : query.split('&')) {
            const qsizetype equals = item.indexOf('=');
            const QByteArray name = equals >= 0 ? item.first(equals) : item;
            if (QByteArray::fromPercentEncoding(name) == "limit") {
                return url;
            }
        }
    }
    QByteArray limit = "limit=" + QByteArray::number(listPageSize);
    // The item goes in front of any fragment: "/p#x" becomes "/p?limit=100#x". A separator is
    // added only where one is lacking, so "/p?a=1" gets "&limit=100", but "/p?" and "/p?a=1&" get
    // "limit=100".
    if (question < 0) {
        limit.prepend('?');
    } else if (end > question + 1 && url.at(end - 1) != '&') {
        limit.prepend('&');
    }
    url.insert(end, limit);
    return url;
}

}  // namespace vk::revenuecat

/*
 * Builds the decoding errors of the cached records and checks their schema version. Errors gain
 * context on the way up, as each enclosing record puts its own name and key in front.
 */
#include "storage/CachedRecordJson.h"

namespace vk::cachedjson {

ReportingArchiveError invalid(const char* record, const char* key) {
    return ReportingArchiveError::decodingFailed(QLatin1String(record) + QLatin1Char('.') +
                                                 QLatin1String(key));
}

ReportingArchiveError nested(const char* record, const char* key,
                             const ReportingArchiveError& inner) {
    // Another kind of error passes through unchanged, so its kind still reaches the caller. A
    // decoding failure grows into text such as "Report.projects: Project.id".
    if (inner.kind != ReportingArchiveError::Kind::decodingFailed) {
        return inner;
    }
    QString detail = QLatin1String(record) + QLatin1Char('.') + QLatin1String(key);
    if (!inner.detail.isEmpty()) {
        detail += QStringLiteral(": ") + inner.detail;
    }
    return ReportingArchiveError::decodingFailed(detail);
}

Result<void> checkCachedReportVersion(const Json& object, const char* record) {
    const Json* value = present(object, "schemaVersion");
    if (value == nullptr) {
        return {};
    }
    std::int64_t version = 0;
    if (!convert(*value, version)) {
        return std::unexpected(invalid(record, "schemaVersion"));
    }
    // Version 3 gives unsupportedVersion(3), not a decoding failure.
    if (version != 1 && version != 2) {
        return std::unexpected(ReportingArchiveError::unsupportedVersion(version));
    }
    return {};
}

}  // namespace vk::cachedjson

/*
 * Turns an archive error into one line of text: the kind picks the name and the one payload field
 * that goes with it, and payload fields of other kinds are ignored.
 */
#include "storage/ReportingArchiveError.h"

namespace vk {

namespace {

// The returned literals live as long as the program, so description() can wrap them without
// copying. The switch has no default, which lets a compiler warn about an enumerator left out;
// "unknown" covers values outside the enum.
const char* cipherErrorName(crypto::CryptoError error) {
    switch (error) {
        case crypto::CryptoError::invalidKey:
            return "invalidKey";
        case crypto::CryptoError::invalidNonce:
            return "invalidNonce";
        case crypto::CryptoError::randomUnavailable:
            return "randomUnavailable";
        case crypto::CryptoError::malformed:
            return "malformed";
        case crypto::CryptoError::authenticationFailed:
            return "authenticationFailed";
        case crypto::CryptoError::internal:
            return "internal";
    }
    return "unknown";
}

// With the detail "open x", "fileSystem" becomes "fileSystem: open x"; an empty detail leaves the
// bare name with no trailing colon.
QString withDetail(const char* name, const QString& detail) {
    const QString text = QString::fromLatin1(name);
    return detail.isEmpty() ? text : text + QStringLiteral(": ") + detail;
}

}  // namespace

QString ReportingArchiveError::description() const {
    switch (kind) {
        case Kind::keychain:
            // A key item of the wrong length arrives here with status 0 and reads "keychain(0)".
            return QStringLiteral("keychain(%1)").arg(status);
        case Kind::unsupportedVersion:
            return QStringLiteral("unsupportedVersion(%1)").arg(version);
        case Kind::encryptionFailed:
            return QStringLiteral("encryptionFailed");
        case Kind::keyMissing:
            return QStringLiteral("keyMissing");
        case Kind::corruptedArchive:
            return QStringLiteral("corruptedArchive");
        case Kind::fileSystem:
            return withDetail("fileSystem", detail);
        case Kind::encodingFailed:
            return withDetail("encodingFailed", detail);
        case Kind::decodingFailed:
            return withDetail("decodingFailed", detail);
        case Kind::cipher:
            return QStringLiteral("cipher(%1)").arg(QLatin1String(cipherErrorName(cipherError)));
    }
    return QStringLiteral("unknown");
}

}  // namespace vk

/*
 * Builds the PKCE challenge in one pass, from verifier to UTF-8 to SHA-256 to base64Url, whose
 * ASCII output fromLatin1 converts without loss.
 */
#include "revenuecat/Pkce.h"

#include "platform/Crypto.h"

#include <QByteArray>

namespace vk::pkce {

QString base64Url(QByteArrayView bytes) {
    return QString::fromLatin1(
        QByteArray(bytes.data(), bytes.size())
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString codeChallenge(QStringView codeVerifier) {
    return base64Url(crypto::sha256(codeVerifier.toUtf8()));
}

}  // namespace vk::pkce

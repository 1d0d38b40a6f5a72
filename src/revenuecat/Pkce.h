#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace vk::pkce {

// Base64 in its URL-safe form without padding: "+" becomes "-", "/" becomes "_", "=" is dropped.
// 32 bytes give 43 characters.
QString base64Url(QByteArrayView bytes);

// The S256 code challenge of a code verifier: the URL-safe base64 of the SHA-256 digest of the
// verifier's UTF-8 bytes.
QString codeChallenge(QStringView codeVerifier);

}  // namespace vk::pkce

/*
 * Spells keys as percent-encoded ASCII and back, and checks stored values against their type tags.
 * The functions share no state and change nothing: a value that fails the check is only reported
 * to the caller, and the file inspection counts it as unrecognised, not as damage.
 */
#include "platform/UserDefaultsEncoding.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace vk::preferences {

namespace {

// The percent sign is left out on purpose: it is then encoded as %25 itself, so decoding cannot
// mistake a literal one for an escape.
bool isPlainKeyChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'.' || c == u'-' || c == u'_';
}

}  // namespace

// Works on UTF-8 bytes, so a/é becomes a%2F%C3%A9.
QString encodeKey(const QString& key) {
    QString out;
    out.reserve(key.size());
    const QByteArray utf8 = key.toUtf8();
    for (const char byte : utf8) {
        // Where char is signed, bytes from 0x80 up would otherwise be negative and not give two
        // hex digits.
        const auto c = static_cast<unsigned char>(byte);
        if (c < 0x80 && isPlainKeyChar(c)) {
            out.append(QChar(c));
        } else {
            out.append(QStringLiteral("%%1").arg(c, 2, 16, QLatin1Char('0')).toUpper());
        }
    }
    return out;
}

QString decodeKey(const QString& stored) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(stored.toLatin1()));
}

bool isRecognisedValue(const QVariant& value) {
    if (value.typeId() != QMetaType::QString) {
        return false;  // a list, a byte array or a serialised variant: never written here
    }
    const QString text = value.toString();
    bool ok = false;
    if (text.startsWith(tagString)) {
        return true;
    }
    if (text.startsWith(tagBool)) {
        const QStringView rest = QStringView(text).sliced(tagBool.size());
        return rest == QLatin1String("true") || rest == QLatin1String("false");
    }
    if (text.startsWith(tagInteger)) {
        // An empty number or one beyond 64 bits clears ok.
        text.mid(tagInteger.size()).toLongLong(&ok);
        return ok;
    }
    if (text.startsWith(tagReal)) {
        const QString rest = text.mid(tagReal.size());
        rest.toDouble(&ok);
        // Infinities and NaN are written as such by QString::number.
        return ok || rest == QLatin1String("inf") || rest == QLatin1String("-inf") ||
               rest == QLatin1String("nan");
    }
    if (text.startsWith(tagData)) {
        // Without the abort option, Qt skips invalid characters and broken base64 would pass.
        return static_cast<bool>(QByteArray::fromBase64Encoding(
            text.mid(tagData.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors));
    }
    if (text.startsWith(tagList)) {
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson(text.mid(tagList.size()).toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isArray()) {
            return false;
        }
        const QJsonArray array = document.array();
        // An empty array passes; one holding a number, such as l:["a",1], does not.
        return std::all_of(array.begin(), array.end(),
                           [](const QJsonValue& element) { return element.isString(); });
    }
    return false;
}

}  // namespace vk::preferences

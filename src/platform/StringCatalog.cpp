#include "platform/StringCatalog.h"

#include <QCoreApplication>
#include <QtGlobal>

namespace vk {

QString catalogText(const char* key, const char* english) {
    // qtTrId answers the id itself when no translation holds it.
    QString translated = qtTrId(key);
    if (translated != QLatin1String(key)) {
        return translated;
    }
    return QString::fromUtf8(english);
}

QString uiText(const char* english) {
    return QCoreApplication::translate("vk", english);
}

}  // namespace vk

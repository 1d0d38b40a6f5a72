#include "platform/TextCatalog.h"

#include <QCoreApplication>
#include <QString>
#include <QTranslator>

// The resource holding the compiled catalogue lives in this static library; registering it by
// hand keeps it from being dropped by the linker when nothing else references it.
static void initTextCatalogResource() {
    Q_INIT_RESOURCE(vk_platform_translations);
}

namespace vk {

bool installTextCatalog() {
    // The translator lives as long as the application; installed once.
    static QTranslator* installed = nullptr;
    if (installed != nullptr) {
        return true;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return false;
    }
    initTextCatalogResource();
    auto* translator = new QTranslator(app);
    if (!translator->load(QStringLiteral(":/i18n/vembakrolt_en.qm")) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    installed = translator;
    return true;
}

}  // namespace vk

#include "ui/common/ActivityProviderLogo.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <memory>

// Resources of a static library are registered explicitly by the program that links it.
static void initLogoResources() {
    Q_INIT_RESOURCE(vk_ui_logos);
}

namespace vk::ui {

namespace {

QSvgRenderer& renderer(const QString& name) {
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    auto found = renderers.find(name);
    if (found == renderers.end()) {
        initLogoResources();
        found = renderers.insert(
            name, std::make_shared<QSvgRenderer>(QStringLiteral(":/logos/%1.svg").arg(name)));
    }
    return **found;
}

}  // namespace

ActivityProviderLogo::ActivityProviderLogo(UnifiedActivity::Provider provider, QWidget* parent)
    : QWidget(parent), provider_(provider) {
    setObjectName(QStringLiteral("activity.providerLogo"));
    setProperty(imageNameProperty, imageName(provider));
    setFixedSize(frameSize(provider));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString ActivityProviderLogo::imageName(UnifiedActivity::Provider provider) {
    return provider == UnifiedActivity::Provider::stripe
               ? QStringLiteral("stripe-ar21")
               : QStringLiteral("revenuecat-logomark-dark");
}

QSize ActivityProviderLogo::frameSize(UnifiedActivity::Provider provider) {
    return provider == UnifiedActivity::Provider::stripe ? QSize(34, 18) : QSize(18, 18);
}

QSize ActivityProviderLogo::sizeHint() const {
    return frameSize(provider_);
}

void ActivityProviderLogo::paintEvent(QPaintEvent*) {
    QSvgRenderer& image = renderer(imageName(provider_));
    if (!image.isValid()) {
        return;
    }
    // Fit inside the frame, proportions kept, centred.
    QSizeF size = image.defaultSize();
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QRectF target((width() - size.width()) / 2.0, (height() - size.height()) / 2.0,
                        size.width(), size.height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    image.render(&painter, target);
}

}  // namespace vk::ui

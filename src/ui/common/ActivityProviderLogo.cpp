#include "ui/common/ActivityProviderLogo.h"

#include "ui/common/SvgImage.h"

#include <QHash>
#include <QPainter>

// Resources of a static library are registered explicitly by the program that links it.
static void initLogoResources() {
    Q_INIT_RESOURCE(vk_ui_logos);
}

namespace vk::ui {

namespace {

// The logo's own size, read once per logo.
QSize logoSize(const QString& name) {
    static QHash<QString, QSize> sizes;
    auto found = sizes.find(name);
    if (found == sizes.end()) {
        initLogoResources();
        found = sizes.insert(name, svg::defaultSize(QStringLiteral(":/logos/%1.svg").arg(name)));
    }
    return *found;
}

// The logo drawn at `pixels`, kept for every other row of the same size.
QImage logoImage(const QString& name, QSize pixels) {
    static QHash<QString, QImage> images;
    const QString key =
        QStringLiteral("%1@%2x%3").arg(name).arg(pixels.width()).arg(pixels.height());
    auto found = images.find(key);
    if (found == images.end()) {
        found =
            images.insert(key, svg::renderFile(QStringLiteral(":/logos/%1.svg").arg(name), pixels));
    }
    return *found;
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
    const QString name = imageName(provider_);
    QSizeF size = logoSize(name);
    if (size.isEmpty()) {
        return;
    }
    // Fit inside the frame, proportions kept, centred; drawn at the screen's pixel density.
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QRectF target((width() - size.width()) / 2.0, (height() - size.height()) / 2.0,
                        size.width(), size.height());
    const QImage image = logoImage(name, (size * devicePixelRatioF()).toSize());
    if (image.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
}

}  // namespace vk::ui

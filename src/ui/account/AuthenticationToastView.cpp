/*
 * Draws a toast and describes it to assistive technologies. The constructor installs the
 * accessibility factory before anything else, then builds a symbol-and-text label from the toast's
 * kind and message; the kind is kept because paintEvent() needs its tint for the border. The label
 * is also the only store of the message, so message() and preferredWidth() both read it back from
 * there.
 */
#include "ui/account/AuthenticationToastView.h"

#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace vk::ui {

namespace {

constexpr int cornerRadius = 12;

QAccessibleInterface* toastAccessibility(const QString& className, QObject* object) {
    // Qt offers the factory other classes too; a null result leaves those to the other factories
    // and to Qt's own handling.
    if (className == QLatin1String(AuthenticationToastView::staticMetaObject.className()) &&
        object != nullptr && object->isWidgetType()) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::AlertMessage);
    }
    return nullptr;
}

}  // namespace

void AuthenticationToastView::installAccessibility() {
    // A function-local static runs its initializer once, so the factory is registered a single
    // time although each new view calls this.
    static const bool installed = [] {
        QAccessible::installFactory(toastAccessibility);
        return true;
    }();
    Q_UNUSED(installed);
}

AuthenticationToastView::AuthenticationToastView(const AuthenticationToast& toast, QWidget* parent)
    : QWidget(parent), kind_(toast.kind) {
    installAccessibility();
    theme::setIdentifier(this, QLatin1String(identifier), toast.message);
    setProperty("announcementPriority", AuthenticationToast::announcementPriority(toast.kind));
    setProperty("toastKind", toast.kind == AuthenticationToast::Kind::success
                                 ? QStringLiteral("success")
                                 : QStringLiteral("error"));
    // Leaves the corners outside the rounded panel see-through instead of filling the whole
    // rectangle.
    setAttribute(Qt::WA_TranslucentBackground);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 11, 14, 11);
    label_ = new SymbolLabel(AuthenticationToast::symbol(toast.kind), toast.message,
                             theme::TextStyle::callout, AuthenticationToast::tint(toast.kind), this,
                             QFont::Medium);
    label_->setWordWrap(true);
    layout->addWidget(label_);
    setProperty("symbolName", label_->symbol());
    setMaximumWidth(maximumWidth);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 31));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 4);
    setGraphicsEffect(shadow);
}

void AuthenticationToastView::mousePressEvent(QMouseEvent* event) {
    event->accept();  // a click on the toast ends here: nothing under or around it acts on it
}

void AuthenticationToastView::mouseReleaseEvent(QMouseEvent* event) {
    // QWidget ignores a release by default, and an ignored mouse event travels on to the parent.
    event->accept();
}

void AuthenticationToastView::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

QString AuthenticationToastView::message() const {
    return label_->text();
}

int AuthenticationToastView::preferredWidth() const {
    const QMargins margins = layout()->contentsMargins();
    // Adds up everything on the line: with a 20 px symbol, 6 px spacing and a 200 px message this
    // is 14 + 14 + 20 + 6 + 200 + 2 = 256. The 440 limit is not applied here.
    return margins.left() + margins.right() + label_->symbolLabel()->width() +
           label_->layout()->spacing() +
           label_->textLabel()->fontMetrics().horizontalAdvance(label_->text()) + 2;
}

void AuthenticationToastView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A 1 px pen is centred on its path, so half a pixel of inset keeps the whole border inside
    // the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.fillPath(shape, theme::fieldBackground());
    QColor border = AuthenticationToast::tint(kind_);
    border.setAlphaF(0.18f);
    painter.setPen(QPen(border, 1));
    painter.drawPath(shape);
}

}  // namespace vk::ui

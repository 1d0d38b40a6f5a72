/*
 * Builds a scrolling window with a fixed upper part, one row per widget the plug-in offers, and a
 * lower part listing the placed widgets. The buttons only call the host; the lower list changes
 * when the host answers with placedChanged, which makes rebuildPlaced() empty and refill it.
 * Sample pictures are rendered from real widget views and can be redrawn without touching the
 * rows, because samples_ remembers each label with its kind. The constructor fills both parts
 * before it measures the width, since the measurement covers whatever rows exist at that moment.
 */
#include "widgets/host/WidgetGallery.h"

#include "platform/StringCatalog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "widgets/host/WidgetHost.h"

namespace vk {

namespace {

// Plain text keeps a name or description that contains markup characters from being rendered as
// rich text, which QLabel would otherwise detect by itself.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString familyTitle(WidgetFamily family) {
    switch (family) {
        case WidgetFamily::systemSmall:
            return uiText("Small");
        case WidgetFamily::systemMedium:
            return uiText("Medium");
        case WidgetFamily::systemLarge:
            return uiText("Large");
    }
    return {};
}

// The room around a sample picture, and the picture column's width: a medium widget at half size.
constexpr int previewMargin = 6;
// Halving matches the scaling in previewPicture(): a medium widget 340 wide would give 340 / 2 + 2
// * 6 = 182.
const int previewWidth =
    widgetFamilySize(WidgetFamily::systemMedium).width() / 2 + 2 * previewMargin;
// The window's width and height at the standard text size; larger text widens it to its content.
constexpr int standardWidth = 560;
constexpr int standardHeight = 640;

// The sample content of the widget at half size, as a picture.
QPixmap previewPicture(WidgetPlugin& plugin, const WidgetDescriptor& widget) {
    if (widget.families.isEmpty()) {
        return {};
    }
    // Medium is preferred because the picture column is sized for it; a widget without that family
    // is shown in the first one it lists.
    const WidgetFamily family = widget.families.contains(WidgetFamily::systemMedium)
                                    ? WidgetFamily::systemMedium
                                    : widget.families.first();
    // The view has no parent and is never shown: it exists only to be grabbed, and the unique_ptr
    // deletes it on return. The content is the plug-in's snapshot, so no timeline is computed for
    // a sample.
    std::unique_ptr<QWidget> view(
        plugin.createView(widget.kind, family, plugin.snapshot(widget.kind, true), nullptr));
    if (!view) {
        return {};
    }
    // A view that was never shown has neither its style applied nor a size from its layout, so
    // both are forced before grab(), in this order because the style can change the size hint.
    view->ensurePolished();
    view->adjustSize();
    const QPixmap full = view->grab();
    const QPixmap half =
        full.scaled(full.size() / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // On a backdrop like a desktop's, so the widget's own background shows as a card.
    QPixmap picture(half.size() + QSize(2 * previewMargin, 2 * previewMargin));
    picture.fill(QColor(0x70, 0x78, 0x80));
    QPainter painter(&picture);
    painter.drawPixmap(previewMargin, previewMargin, half);
    return picture;
}

}  // namespace

WidgetGallery::WidgetGallery(WidgetHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    setObjectName(QStringLiteral("widgetHost.gallery"));
    setWindowTitle(uiText("Widgets"));
    setAccessibleName(uiText("Widgets"));

    auto* outer = new QVBoxLayout(this);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("widgetHost.gallery.scroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The window is kept as wide as its content (see fitWidthToContent): it only scrolls down.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll_);
    auto* content = new QWidget(scroll_);
    scroll_->setWidget(content);
    auto* layout = new QVBoxLayout(content);
    layout->setSpacing(14);

    QFont heading = font();
    heading.setBold(true);
    heading.setPointSizeF(heading.pointSizeF() * 1.25);

    auto* available = plainLabel(uiText("Add to desktop"), content);
    available->setFont(heading);
    layout->addWidget(available);

    // Carried by reference through the offeredRow() calls, so the tab order runs on from the last
    // button of one row to the first of the next.
    QWidget* previousFocus = nullptr;
    for (const WidgetDescriptor& widget : host_.plugin().widgets()) {
        layout->addLayout(offeredRow(widget, content, previousFocus));
    }

    auto* placedHeading = plainLabel(uiText("On your desktop"), content);
    placedHeading->setFont(heading);
    layout->addWidget(placedHeading);
    placedList_ = new QVBoxLayout;
    layout->addLayout(placedList_);
    layout->addStretch(1);

    connect(&host_, &WidgetHost::placedChanged, this, &WidgetGallery::rebuildPlaced);
    rebuildPlaced();
    // Runs before the measurement below, like rebuildPlaced(), so that the pictures and the placed
    // rows are in place when the width is taken.
    drawSamples();
    fitWidthToContent();
    resize(std::max(standardWidth, minimumWidth()), standardHeight);
}

// Builds one row and returns its layout without a parent; the caller's addLayout() takes
// ownership. The picture label stays empty until drawSamples() fills it through the samples_ entry
// added here. previousFocus comes in as the last button made so far, or null, and leaves as this
// row's last button; a widget without families leaves it as it was.
QLayout* WidgetGallery::offeredRow(const WidgetDescriptor& widget, QWidget* content,
                                   QWidget*& previousFocus) {
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    auto* picture = new QLabel(content);
    picture->setObjectName(QStringLiteral("widgetHost.gallery.sample.") + widget.kind);
    picture->setFixedWidth(previewWidth);
    picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    samples_.append({picture, widget.kind});
    row->addWidget(picture, 0, Qt::AlignTop);

    auto* text = new QVBoxLayout;
    auto* name = plainLabel(widget.displayName, content);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    auto* description = plainLabel(widget.description, content);
    description->setWordWrap(true);
    text->addWidget(name);
    text->addWidget(description);
    auto* buttons = new QHBoxLayout;
    for (const WidgetFamily family : widget.families) {
        auto* add = new QPushButton(uiText("Add %1").arg(familyTitle(family)), content);
        add->setObjectName(QStringLiteral("widgetHost.gallery.add.%1.%2")
                               .arg(widget.kind, widgetFamilyName(family)));
        add->setAccessibleName(uiText("Add %1, %2").arg(widget.displayName, familyTitle(family)));
        // The kind is copied into the lambda because the descriptor is only a reference into a
        // list that is gone by the time of a click.
        connect(add, &QPushButton::clicked, this,
                [this, kind = widget.kind, family] { host_.addWidget(kind, family); });
        buttons->addWidget(add);
        if (previousFocus != nullptr) {
            setTabOrder(previousFocus, add);
        }
        previousFocus = add;
    }
    buttons->addStretch(1);
    text->addLayout(buttons);
    text->addStretch(1);
    row->addLayout(text, 1);
    return row;
}

// Asks the plug-in for its widgets again and matches them to the labels by kind. A label whose
// kind is no longer offered keeps the picture it had.
void WidgetGallery::drawSamples() {
    const QList<WidgetDescriptor> offered = host_.plugin().widgets();
    for (const auto& [picture, kind] : samples_) {
        const auto found =
            std::find_if(offered.begin(), offered.end(),
                         [&kind](const WidgetDescriptor& widget) { return widget.kind == kind; });
        if (picture && found != offered.end()) {
            picture->setPixmap(previewPicture(host_.plugin(), *found));
        }
    }
}

// Sets the minimum width, which also widens a window that is now too narrow but never shrinks one.
// Sideways scrolling is off, so content wider than the window would be cut off.
void WidgetGallery::fitWidthToContent() {
    QWidget* content = scroll_->widget();
    // Forces pending layout changes through first; otherwise the size hint could still be the one
    // from before them.
    content->layout()->activate();
    const QMargins margins = layout()->contentsMargins();
    // The content, beside the scroll bar it has whenever it is taller than the window.
    const int needed = content->minimumSizeHint().width() + margins.left() + margins.right() +
                       2 * scroll_->frameWidth() +
                       style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
    setMinimumWidth(needed);
}

// Empties the list and builds it again from host_.placed(). It can run inside a click on one of
// its own buttons: Remove calls the host, which emits placedChanged before the click handler has
// returned.
void WidgetGallery::rebuildPlaced() {
    // An item is either a row layout, whose widgets have to be taken out one by one because
    // deleting a layout leaves them alive, or the single label shown for an empty list.
    while (QLayoutItem* item = placedList_->takeAt(0)) {
        if (QLayout* row = item->layout()) {
            while (QLayoutItem* inner = row->takeAt(0)) {
                // Later: the button being clicked may be one of these.
                if (QWidget* widget = inner->widget()) {
                    // Hidden at once, because the deletion waits for the event loop and the old
                    // row would otherwise show beside the new ones until then.
                    widget->hide();
                    widget->deleteLater();
                }
                delete inner;
            }
        }
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const QList<WidgetDescriptor> offered = host_.plugin().widgets();
    const QList<PlacedWidget> placed = host_.placed();
    if (placed.isEmpty()) {
        auto* none = plainLabel(uiText("No widgets yet."), this);
        none->setObjectName(QStringLiteral("widgetHost.gallery.none"));
        placedList_->addWidget(none);
        return;
    }
    for (const PlacedWidget& widget : placed) {
        // The kind stands in as the name when the plug-in no longer offers the widget, so such a
        // placement is still listed and can be removed.
        QString name = widget.kind;
        for (const WidgetDescriptor& descriptor : offered) {
            if (descriptor.kind == widget.kind) {
                name = descriptor.displayName;
            }
        }
        auto* row = new QHBoxLayout;
        row->addWidget(plainLabel(uiText("%1 (%2)").arg(name, familyTitle(widget.family)), this),
                       1);
        auto* remove = new QPushButton(uiText("Remove"), this);
        remove->setObjectName(QStringLiteral("widgetHost.gallery.remove.") + widget.id);
        remove->setAccessibleName(uiText("Remove %1").arg(name));
        connect(remove, &QPushButton::clicked, this,
                [this, id = widget.id] { host_.removeWidget(id); });
        row->addWidget(remove);
        placedList_->addLayout(row);
    }
}

void WidgetGallery::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Both cases act on the window's own change events: a new palette alters the pictures but not
    // the width, and a new font alters the width that fitWidthToContent() worked out.
    if (event->type() == QEvent::PaletteChange) {
        // The samples are pictures of widgets drawn in the appearance they were drawn in.
        drawSamples();
    } else if (event->type() == QEvent::FontChange) {
        // Measured once the new text size has reached every label and button.
        QTimer::singleShot(0, this, &WidgetGallery::fitWidthToContent);
    }
}

// Reached for keys the focused child did not use. Escape and the platform's close shortcut close
// the window and go no further; other keys get the default handling.
void WidgetGallery::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->matches(QKeySequence::Close)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace vk

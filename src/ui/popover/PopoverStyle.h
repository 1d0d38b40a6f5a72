#pragma once

#include "reporting/UnifiedActivity.h"
#include "stripe/StripeReportingPeriod.h"

#include <QString>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace vk::ui {
class WrappingRow;
}  // namespace vk::ui

namespace vk::ui::popover {

// The pieces the popover's sections share, so that the five read as one surface.

// A header row of a section: its titles and controls side by side while they fit, the controls
// on a further row when they do not.
WrappingRow* headerRow();
// A section's title: title-2, semibold, brown.
QLabel* sectionTitle(const QString& text, QWidget* parent);
// The subtitle under it: subheadline, secondary.
QLabel* subtitle(const QString& text, QWidget* parent);
// The section's main action: gold, filled.
QPushButton* prominentButton(const QString& text, QWidget* parent);
// A borderless symbol button with a tool tip and an accessible name.
QToolButton* symbolButton(const QString& symbol, const QString& help, const QString& accessibleName,
                          QWidget* parent);
// A text-only button in gold.
QPushButton* borderlessButton(const QString& text, QWidget* parent);
// The reporting-period picker: the four periods in order, its value the menu-bar period.
QComboBox* periodPicker(StripeReportingPeriod current, const QString& accessibleName,
                        std::function<void(StripeReportingPeriod)> choose, QWidget* parent);
// A scrolling column filling the section: the area (named `identifier`) and the column's layout.
// It scrolls up and down only, so its content always takes the view's width; the area asks for
// at least the content's minimum width (and room for the scroll bar), so that the popover makes
// room for it rather than cutting the content's right edge off without a sign.
QScrollArea* scrollColumn(const QString& identifier, int spacing, QVBoxLayout** column,
                          QWidget* parent);
// The logo of a provider ("stripe-ar21", "revenuecat-logomark-dark"), fitted into 30 x 24.
QWidget* providerLogo(UnifiedActivity::Provider provider, QWidget* parent);

}  // namespace vk::ui::popover

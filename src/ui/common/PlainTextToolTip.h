#pragma once

#include <QString>

class QEvent;
class QWidget;

namespace vk::ui {

// Answers a tool-tip event of `widget` with `text` shown literally (tool tips otherwise guess the
// format and would render markup in provider names). Returns whether `event` was a tool-tip event.
bool showPlainTextToolTip(QEvent* event, const QString& text, QWidget* widget);

// Sets `widget`'s tool tip to `text` and has it shown literally, for tool tips that carry text
// from outside (provider names, provider messages). toolTip() still reads the plain text.
void setPlainTextToolTip(QWidget* widget, const QString& text);

}  // namespace vk::ui

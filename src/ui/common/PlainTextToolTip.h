#pragma once

#include <QString>

class QEvent;
class QWidget;

namespace vk::ui {

// Answers a tool-tip event of `widget` with `text` shown literally (tool tips otherwise guess the
// format and would render markup in provider names). Returns whether `event` was a tool-tip event.
bool showPlainTextToolTip(QEvent* event, const QString& text, QWidget* widget);

}  // namespace vk::ui

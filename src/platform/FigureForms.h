#pragma once

#include <QString>
#include <QStringList>

namespace vk {

// The forms a money figure may take where it cannot stand whole, from the fullest to the
// shortest: the figure itself, without its cents, then in thousands, millions, billions or
// trillions with one decimal and without it, always rounded toward zero ("$1,234,567.89",
// "$1,234,567", "$1.2M", "$1M"). A shorter form never reads as a larger amount, and never as
// a different number once its unit is read. A text that is no amount (the ellipsis, the dash)
// has only itself.
//
// Qt Core only: the tray and the desktop widgets shorten their figures the same way.
QStringList figureForms(const QString& figure);

}  // namespace vk

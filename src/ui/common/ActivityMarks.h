#pragma once

#include "reporting/UnifiedActivity.h"

class QHBoxLayout;
class QWidget;

namespace vk::ui {

// Puts an activity's provider logo and outcome mark at the start of a row, each in a slot of one
// width whatever the provider or outcome, so that the titles of a list line up: the logo is
// centred in a slot as wide as the widest logo, and a neutral row, which has no mark, keeps the
// mark's gap empty.
void addActivityMarks(QHBoxLayout* line, UnifiedActivity::Provider provider,
                      UnifiedActivity::Outcome outcome, QWidget* parent);

}  // namespace vk::ui

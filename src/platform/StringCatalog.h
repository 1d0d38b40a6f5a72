#pragma once

#include <QString>

namespace vk {

// A user-visible text named by a catalogue key ("stripe.invalidKey", "account.signIn"). The loaded
// translation wins when one exists for the key; otherwise the English text shipped at the call
// site is used, so the program never shows a bare key.
QString catalogText(const char* key, const char* english);

}  // namespace vk

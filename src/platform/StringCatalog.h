#pragma once

#include <QString>

namespace vk {

// A user-visible text named by a catalogue key ("stripe.invalidKey", "account.signIn"). The loaded
// translation wins when one exists for the key; otherwise the English text shipped at the call
// site is used, so the program never shows a bare key.
QString catalogText(const char* key, const char* english);

// Every other user-visible text: the English text written at the call site, looked up in the
// loaded translation under the context "vk" so a translation can be added without touching the
// caller (lupdate finds these with -tr-function-alias tr+=uiText). Texts from outside (names,
// figures, provider messages) are never passed through it.
QString uiText(const char* english);

}  // namespace vk

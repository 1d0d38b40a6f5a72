/*
 * Both macros must expand to string literals, because QStringLiteral builds its data at compile
 * time.
 */
#include "ui/support/SupportContact.h"

namespace vk::ui {

QString supportEmailAddress() {
    return QStringLiteral(VK_SUPPORT_EMAIL);
}

QString contactEmailPlaceholder() {
    return QStringLiteral(VK_CONTACT_EMAIL_PLACEHOLDER);
}

}  // namespace vk::ui

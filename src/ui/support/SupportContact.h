#pragma once

#include <QString>

namespace vk::ui {

// The support mailbox: the only recipient of bug-report e-mail drafts and the address the
// forced-update gate names. A constant of the build (VK_SUPPORT_EMAIL).
QString supportEmailAddress();

// The sample address shown in the bug report's empty contact field (VK_CONTACT_EMAIL_PLACEHOLDER).
QString contactEmailPlaceholder();

}  // namespace vk::ui

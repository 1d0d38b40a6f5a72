#pragma once

#include <QString>

namespace vk {

// Why the browser step of an OAuth sign-in could not even begin or came back empty-handed.
enum class BackendOAuthLaunchError {
    noPresentationWindow,  // the application has no window to present the sign-in over
    failedToStart,         // the browser could not be opened
    missingCallback,       // the browser step ended with neither a callback nor an error
};

// The user-facing text of each case.
QString description(BackendOAuthLaunchError error);

}  // namespace vk

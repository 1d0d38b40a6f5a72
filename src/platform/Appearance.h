#pragma once

namespace vk {

// The desktop's light or dark appearance, as the application's windows and the widget host follow
// it.
enum class Appearance { light, dark };

}  // namespace vk

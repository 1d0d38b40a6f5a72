#include "ui/common/FontDatabaseWarmUp.h"

#include <QFontDatabase>
#include <QStringList>

#include <system_error>

namespace vk::ui {

FontDatabaseWarmUp::FontDatabaseWarmUp() {
    try {
        thread_ = std::thread([] { (void)QFontDatabase::families(); });
    } catch (const std::system_error&) {
        // No thread to spare: the first text measured reads the fonts as before.
    }
}

FontDatabaseWarmUp::~FontDatabaseWarmUp() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace vk::ui

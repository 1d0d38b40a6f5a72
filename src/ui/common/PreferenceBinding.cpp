#include "ui/common/PreferenceBinding.h"

#include "platform/UserDefaults.h"

namespace vk::ui {

namespace {

// Carries a write from one binding to the others of the same file and key. The process has one,
// made on first use; it only relays and keeps no state.
class PreferenceWrites final : public QObject {
    Q_OBJECT
public:
    static PreferenceWrites& instance() {
        static PreferenceWrites writes;
        return writes;
    }

Q_SIGNALS:
    void written(const QString& filePath, const QString& key);
};

}  // namespace

PreferenceBinding::PreferenceBinding(std::shared_ptr<UserDefaults> defaults, QString key,
                                     QString defaultValue, QObject* parent)
    : QObject(parent),
      defaults_(std::move(defaults)),
      key_(std::move(key)),
      defaultValue_(std::move(defaultValue)) {
    if (!defaults_) {
        return;
    }
    const QString filePath = defaults_->filePath();
    connect(&PreferenceWrites::instance(), &PreferenceWrites::written, this,
            [this, filePath](const QString& path, const QString& writtenKey) {
                if (path == filePath && writtenKey == key_) {
                    Q_EMIT changed();
                }
            });
}

QString PreferenceBinding::value() const {
    if (!defaults_) {
        return defaultValue_;
    }
    return defaults_->string(key_).value_or(defaultValue_);
}

void PreferenceBinding::setValue(const QString& value) {
    if (!defaults_) {
        return;
    }
    const std::optional<QString> before = defaults_->string(key_);
    defaults_->setString(key_, value);
    if (before != value) {
        Q_EMIT PreferenceWrites::instance().written(defaults_->filePath(), key_);
    }
}

}  // namespace vk::ui

#include "PreferenceBinding.moc"

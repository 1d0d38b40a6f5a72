/*
 * Ties a view to one key of a shared preference store. Reads and writes go straight to the store,
 * so no copy of the value is kept here, and the store's change signal is narrowed to this key
 * before it is passed on. Without a store the binding reads as its default and drops writes.
 */
#include "ui/common/PreferenceBinding.h"

#include "platform/UserDefaults.h"

namespace vk::ui {

PreferenceBinding::PreferenceBinding(std::shared_ptr<UserDefaults> defaults, QString key,
                                     QString defaultValue, QObject* parent)
    : QObject(parent),
      defaults_(std::move(defaults)),
      key_(std::move(key)),
      defaultValue_(std::move(defaultValue)) {
    if (!defaults_) {
        return;
    }
    connect(defaults_->changes(), &UserDefaultsChanges::changed, this,
            [this](const QString& changedKey) {
                if (changedKey == key_) {
                    Q_EMIT changed();
                }
            });
}

QString PreferenceBinding::value() const {
    if (!defaults_) {
        return defaultValue_;
    }
    // A missing key yields the default without writing it to the store.
    return defaults_->string(key_).value_or(defaultValue_);
}

void PreferenceBinding::setValue(const QString& value) {
    if (!defaults_) {
        return;
    }
    // The store announces the change (to this binding too) when the text differs.
    defaults_->setString(key_, value);
}

}  // namespace vk::ui

#pragma once

#include "platform/PreferenceKeys.h"

#include <QObject>
#include <QString>

#include <memory>
#include <type_traits>

namespace vk {
class UserDefaults;
}

namespace vk::ui {

// One view's subscription to a preference of the key table: changed() follows every change of
// the key's value in this process, whoever wrote it (the store announces a key to every binding
// of the same file and key), so every view that shows the choice follows at once.
//
// For a text preference shared by several views (the revenue source, the insights source) it also
// reads and writes: reading gives the stored text or the key's default; writing stores the text.
// A stored text the reader does not recognise is left as it is: only a deliberate choice writes.
class PreferenceBinding final : public QObject {
    Q_OBJECT
public:
    template <typename T>
    PreferenceBinding(std::shared_ptr<UserDefaults> defaults, const PreferenceKey<T>& key,
                      QObject* parent = nullptr)
        : PreferenceBinding(std::move(defaults), key.key(), textDefault(key), parent) {}

    // The stored text or the key's default (a text preference's).
    QString value() const;
    // Stores the text (also when it is the stored one) and announces it when it differs.
    void setValue(const QString& value);
    const QString& key() const { return key_; }

Q_SIGNALS:
    // The stored value changed in this process (through a binding or any other writer).
    void changed();

private:
    PreferenceBinding(std::shared_ptr<UserDefaults> defaults, QString key, QString defaultValue,
                      QObject* parent);

    template <typename T>
    static QString textDefault(const PreferenceKey<T>& key) {
        if constexpr (std::is_same_v<T, QString>) {
            return key.defaultValue();
        } else {
            return {};
        }
    }

    std::shared_ptr<UserDefaults> defaults_;
    QString key_;
    QString defaultValue_;
};

}  // namespace vk::ui

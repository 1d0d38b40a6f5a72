#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace vk {
class UserDefaults;
}

namespace vk::ui {

// One view's binding to a text preference shared by several views (the revenue source, the
// insights source). Reading gives the stored text or the default; writing stores the text, and
// the store's change announcement reaches every binding of the same file and key in this process,
// so every view that shows the choice follows at once (also when the text is written without a
// binding). A stored text the reader does not recognise is left as it is: only a deliberate
// choice writes.
class PreferenceBinding final : public QObject {
    Q_OBJECT
public:
    PreferenceBinding(std::shared_ptr<UserDefaults> defaults, QString key, QString defaultValue,
                      QObject* parent = nullptr);

    QString value() const;
    // Stores the text (also when it is the stored one) and announces it when it differs.
    void setValue(const QString& value);
    const QString& key() const { return key_; }

Q_SIGNALS:
    // The stored text changed in this process (through a binding or any other writer).
    void changed();

private:
    std::shared_ptr<UserDefaults> defaults_;
    QString key_;
    QString defaultValue_;
};

}  // namespace vk::ui

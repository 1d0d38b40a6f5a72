#pragma once

#include <QString>

#include <expected>

namespace vk {

// Why a login-item change did not take: a sentence for the user, with the system's reason.
struct LoginItemError {
    QString description;

    friend bool operator==(const LoginItemError&, const LoginItemError&) = default;
};

// Whether the application starts when the user logs in. The desktop, not the application, keeps
// the setting; callers read the status again after every change and whenever they come back on
// screen.
class LoginItem {
public:
    enum class Status {
        notRegistered,     // no entry: the application does not start at login
        enabled,           // the entry is there and the desktop will run it
        requiresApproval,  // the entry is there but switched off in the startup applications
        notFound,          // the application's own program could not be found
    };

    virtual ~LoginItem() = default;
    virtual Status status() const = 0;
    // Named so because "register" is a C++ keyword.
    virtual std::expected<void, LoginItemError> registerItem() = 0;
    virtual std::expected<void, LoginItemError> unregisterItem() = 0;
};

// The login item as an XDG autostart entry: <autostart directory>/vembakrolt.desktop, whose Exec
// line runs this program by its absolute path. Written atomically, private to the user.
class XdgAutostartLoginItem final : public LoginItem {
public:
    static constexpr auto fileName = "vembakrolt.desktop";

    // The real one: $XDG_CONFIG_HOME/autostart (else ~/.config/autostart) and this process's own
    // program.
    XdgAutostartLoginItem();
    XdgAutostartLoginItem(QString autostartDirectory, QString executablePath);

    QString entryPath() const;
    Status status() const override;
    std::expected<void, LoginItemError> registerItem() override;
    std::expected<void, LoginItemError> unregisterItem() override;

    // The entry's text for a program path.
    static QByteArray entryContents(const QString& executablePath);
    // The Exec value that runs exactly `path`: in double quotes, with the characters desktop
    // files treat specially escaped, so that spaces, quotes, dollars, backslashes and percent
    // signs in the path reach the program unchanged and start nothing else.
    static QString execValue(const QString& path);

private:
    QString directory_;
    QString executable_;
};

}  // namespace vk

#pragma once

#include <QByteArray>
#include <QString>

namespace vk {

// The widget host's own XDG autostart entry, kept per user: written while widgets are placed on
// the desktop and removed when the last one goes, so that sessions start the host at login only
// for a user who has widgets, and so that it runs the program this user actually started,
// wherever it was installed. An entry the user switched off in the desktop's startup
// applications (Hidden, or X-GNOME-Autostart-enabled=false) is left as the user set it.
class WidgetHostAutostart {
public:
    static constexpr auto fileName = "vembakrolt-widget-host.desktop";

    // The real one: $XDG_CONFIG_HOME/autostart (else ~/.config/autostart) and this program.
    WidgetHostAutostart();
    WidgetHostAutostart(QString autostartDirectory, QString program);

    QString entryPath() const;
    // Brings the entry in line with whether widgets are placed. False when the entry could not
    // be written or removed; the host keeps running either way.
    bool sync(bool widgetsPlaced) const;

    static QByteArray entryContents(const QString& program);
    // The Exec argument that runs exactly `path`: double-quoted only when the path holds a
    // character the Exec syntax reserves, with '"', '`', '$' and '\' escaped inside the quotes,
    // then written as a desktop-entry string (a backslash doubled) with every '%' doubled.
    static QString execArgument(const QString& path);

private:
    QString directory_;
    QString program_;
};

}  // namespace vk

#pragma once

#include <QString>

#include "platform/desktop/login_items.h"

namespace mirel::desktop {

// Start at login through XDG autostart entries: "<identifier>.desktop" in
// "<config home>/autostart". An entry points at the program when its Exec line's
// program is the program's path, character for character; entries marked Hidden
// count as switched off. The entry it writes carries the identifier as its Icon.
class XdgAutostart : public LoginItems {
  public:
    // `autostartDir` is usually "$XDG_CONFIG_HOME/autostart" (see defaultDirectory).
    XdgAutostart(QString autostartDir, QString identifier, QString displayName,
                 QString executablePath);

    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

    // "$XDG_CONFIG_HOME/autostart", or "~/.config/autostart".
    static QString defaultDirectory();
    // The program of a desktop entry's Exec value (first word, quotes removed).
    static QString programOfExec(const QString& exec);
    // The program an entry file starts; empty when the file cannot be read or
    // the entry is Hidden.
    static QString programOfEntry(const QString& path);

  private:
    // Files in the directory whose entry points at the program.
    QStringList entriesForProgram() const;

    QString dir_;
    QString identifier_;
    QString displayName_;
    QString executable_;
};

}  // namespace mirel::desktop

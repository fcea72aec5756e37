#pragma once

#include <QProcessEnvironment>

#include "platform/desktop/preferred_languages.h"

namespace mirel::desktop {

// Preferred languages from the POSIX locale variables: LANGUAGE (a colon list)
// when set and the locale is not "C", else the first of LC_ALL, LC_MESSAGES, LANG.
class PosixPreferredLanguages : public PreferredLanguages {
  public:
    explicit PosixPreferredLanguages(
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment());

    QStringList list() const override;

    // "zh_CN.UTF-8" → "zh-Hans", "en_US" → "en-US", "zh_TW" → "zh-TW",
    // "sr_RS@latin" → "sr-RS"; "C" and "POSIX" → empty.
    static QString tagOfLocale(const QString& locale);

  private:
    QProcessEnvironment env_;
};

}  // namespace mirel::desktop

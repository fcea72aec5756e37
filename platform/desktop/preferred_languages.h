#pragma once

#include <QString>
#include <QStringList>

namespace mirel::desktop {

// The user's preferred interface languages, most preferred first, as language tags.
// A Simplified-Chinese locale (zh_CN, zh_SG, zh-Hans...) is reported as "zh-Hans";
// any other by its own tag ("en-US", "zh-TW", "de").
class PreferredLanguages {
  public:
    virtual ~PreferredLanguages() = default;

    // Never empty: falls back to "en" when the system names no language.
    virtual QStringList list() const = 0;
};

}  // namespace mirel::desktop

#include "client/widgets/interface_fonts.h"

#include <QDebug>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QStringList>

namespace mirel::client {
namespace {

// Simplified-Chinese faces in order of preference.
const QStringList kSimplifiedChineseFaces{
    QStringLiteral("Noto Sans CJK SC"),    QStringLiteral("Noto Sans SC"),
    QStringLiteral("Source Han Sans SC"),  QStringLiteral("Source Han Sans CN"),
    QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("WenQuanYi Zen Hei"),
};

// Names of Simplified-Chinese faces of other systems that a view may ask for.
const QStringList kForeignChineseFaces{
    QStringLiteral("PingFang SC"), QStringLiteral("PingFang-SC-Regular"),
    QStringLiteral("Hiragino Sans GB"), QStringLiteral("Microsoft YaHei")};

bool coversHan(const QString& family) {
    const QList<QFontDatabase::WritingSystem> systems = QFontDatabase::writingSystems(family);
    for (auto system : {QFontDatabase::SimplifiedChinese, QFontDatabase::TraditionalChinese,
                        QFontDatabase::Japanese, QFontDatabase::Korean}) {
        if (systems.contains(system))
            return true;
    }
    return false;
}

}  // namespace

QString simplifiedChineseFamily() {
    const QStringList families = QFontDatabase::families();
    for (const QString& face : kSimplifiedChineseFaces) {
        if (families.contains(face))
            return face;
    }
    return {};
}

void installInterfaceFonts() {
    const QString chinese = simplifiedChineseFamily();
    if (chinese.isEmpty()) {
        qWarning().noquote() << "Fonts: no Simplified-Chinese face is installed";
        return;
    }
    QFont font = QGuiApplication::font();
    if (font.families().contains(chinese))
        return;  // installed already
    // The face fontconfig really picks for the default font under this locale.
    const QString latin = QFontInfo(font).family();
    // A default that is itself a CJK face would draw Han characters in its own
    // variant: the Simplified-Chinese face then draws everything (its Latin
    // letters are the same across the variants). Otherwise Han characters, which
    // the Latin face lacks, fall through to the Simplified-Chinese face first.
    const QStringList families =
        coversHan(latin) ? QStringList{chinese} : QStringList{latin, chinese};
    font.setFamilies(families);
    QGuiApplication::setFont(font);
    for (const QString& foreign : kForeignChineseFaces) QFont::insertSubstitution(foreign, chinese);
    qInfo().noquote() << "Fonts:" << families.join(QStringLiteral(", "));
}

}  // namespace mirel::client

// Runs the widget tests inside a QApplication on the offscreen platform, with
// a small English table standing in for the program's localisation lookup.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHash>

#include "tests/widgets/test_language.h"

namespace mirel::client {

QString localizedString(const QString& key) {
    static const QHash<QString, QString> english{
        {"取消", "Cancel"},           {"确定", "OK"},
        {"获取验证码", "Get code"},   {"发现新版本", "New version"},
        {"重新登录", "Sign in again"}, {"账号", "Account"},
    };
    if (test::englishTexts) return english.value(key, key);
    return key;
}

}  // namespace mirel::client

namespace mirel::client::test {
bool englishTexts = false;
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

// Runs the widget tests inside a QApplication on the offscreen platform, with
// a small English table standing in for the program's localisation lookup.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHash>

#include "client/widgets/interface_fonts.h"
#include "tests/widgets/test_language.h"

namespace mirel::client {

// Answers with the key itself unless englishTexts is set. When it is set, it uses the table and
// falls back to the key for any text not listed. Both "账号" and "企业账号" map to "Account".
QString localizedString(const QString& key) {
    static const QHash<QString, QString> english{
        {"取消", "Cancel"},
        {"确定", "OK"},
        {"获取验证码", "Get code"},
        {"发现新版本", "New version"},
        {"重新登录", "Sign in again"},
        {"账号", "Account"},
        {"登录", "Sign in"},
        {"企业账号", "Account"},
        {"密码", "Password"},
        {"企业码", "Instance"},
        {"请输入用户名", "User name"},
        {"请输入密码", "Password"},
        {"请输入Mirel实例ID", "Mirel instance ID"},
        {"记住密码", "Remember password"},
        {"自动登录", "Sign in automatically"},
        {"请阅读并同意隐私协议", "I have read and agree to the privacy policy"},
        {"Chinese", "中文"},
        {"English", "English"},
        {"账号密码错误", "Wrong account or password"},
    };
    if (test::englishTexts)
        return english.value(key, key);
    return key;
}

}  // namespace mirel::client

namespace mirel::client::test {
// Starts false, so every test sees the source texts unless it sets the flag around a language
// change.
bool englishTexts = false;
}

int main(int argc, char** argv) {
    // Runs first so Google Test strips its own flags from argc and argv before QApplication sees
    // them.
    testing::InitGoogleTest(&argc, argv);
    // Sets the platform only when none is given, so a caller's choice wins. It has to happen
    // before QApplication is built, because the application reads the setting then.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Installs the interface fonts after the application exists and before any test measures text.
    mirel::client::installInterfaceFonts();
    return RUN_ALL_TESTS();
}

// The settings store: keys, defaults written on first read, persistence, the
// device UUID, the default language and start at login.
#include <QRegularExpression>
#include <QtTest>

#include "client/models/preference_model.h"
#include "tests/client/fakes.h"

using namespace mirel;
using namespace mirel::testing;
using client::PreferenceModel;

// Each slot builds its own Store, so every case starts from an empty settings file in a fresh
// temporary directory and from fresh fakes.
class PreferenceModelTest : public QObject {
    Q_OBJECT
  private slots:
    void defaultsAreWrittenOnFirstRead_data();
    void defaultsAreWrittenOnFirstRead();
    void valuesPersistAcrossRuns();
    void deviceUuidIsMadeOnceInCanonicalUpperCase();
    void defaultLanguageFollowsExactZhHansOnly_data();
    void defaultLanguageFollowsExactZhHansOnly();
    void languageCanBeReadWithoutStoringIt();
    void nonTextValuesReadAsNotYes();
    void tipQueriesWriteNoDefault();
    void skipAutoLoginStartsFalseEachRun();
    void startUpSwitchesTheLoginItem();
};

namespace {
// Members are built in declaration order, which matters here: dir must exist before settings names
// a file inside it, and settings, languages and loginItems must exist before model, which is built
// on references to all three.
struct Store {
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings =
        std::make_unique<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
    FakePreferredLanguages languages;
    FakeLoginItems loginItems;
    PreferenceModel model{*settings, languages, loginItems, QStringLiteral("com.example.velmora")};

    // A new process on the same file.
    std::unique_ptr<PreferenceModel> reopen() {
        // Flushes the pending writes to the INI file before the object is replaced, so the new
        // QSettings reads what was just set.
        settings->sync();
        // This destroys the QSettings that s.model was built on, so after reopen() the tests use
        // only the returned model.
        settings = std::make_unique<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
        // The new model shares the old fakes, so preferred languages and login items carry over
        // the way system state would between two runs.
        return std::make_unique<PreferenceModel>(*settings, languages, loginItems,
                                                 QStringLiteral("com.example.velmora"));
    }
};
}  // namespace

// Each row pairs a key with the text its getter must both return and store when the key is absent;
// flags are stored as the texts YES and NO, and account and companyCode default to an empty text.
void PreferenceModelTest::defaultsAreWrittenOnFirstRead_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Language") << "Language"
                              << "zh-Hans";
    QTest::newRow("SoundTips") << "SoundTips"
                               << "YES";
    QTest::newRow("DeskTips") << "DeskTips"
                              << "YES";
    QTest::newRow("AutomaticLogin") << "AutomaticLogin"
                                    << "NO";
    QTest::newRow("RememberPassword") << "RememberPassword"
                                      << "NO";
    QTest::newRow("account") << "account"
                             << "";
    QTest::newRow("isSelectAgreement") << "isSelectAgreement"
                                       << "NO";
    QTest::newRow("companyCode") << "companyCode"
                                 << "";
}

void PreferenceModelTest::defaultsAreWrittenOnFirstRead() {
    QFETCH(QString, key);
    QFETCH(QString, expected);
    Store s;
    // Maps the row's key to its getter so one body covers all eight rows; at() throws for a key
    // that has no entry here.
    const std::map<QString, std::function<QString()>> getters = {
        {"Language", [&] { return s.model.language(); }},
        {"SoundTips", [&] { return s.model.soundTips(); }},
        {"DeskTips", [&] { return s.model.deskTips(); }},
        {"AutomaticLogin", [&] { return s.model.automaticLogin(); }},
        {"RememberPassword", [&] { return s.model.rememberPassword(); }},
        {"account", [&] { return s.model.account(); }},
        {"isSelectAgreement", [&] { return s.model.isSelectAgreement(); }},
        {"companyCode", [&] { return s.model.companyCode(); }},
    };
    // The key must be absent first, so that finding it afterwards proves the getter itself wrote
    // the default.
    QVERIFY(!s.settings->contains(key));
    const QString value = getters.at(key)();
    QCOMPARE(value, expected);
    QVERIFY(!value.isNull());  // an empty text, not a missing value
    // The default is expected in QSettings too, not only in the returned value; for account and
    // companyCode the stored value is the empty text.
    QVERIFY(s.settings->contains(key));
    QCOMPARE(s.settings->value(key).toString(), expected);
}

// Six values set through the model must come back from a new QSettings on the same file. DeskTips
// was never set, so it reads its default YES. passwordService returns the identifier given to the
// constructor.
void PreferenceModelTest::valuesPersistAcrossRuns() {
    Store s;
    s.model.setLanguage("en");
    s.model.setAutomaticLogin("YES");
    s.model.setRememberPassword("YES");
    s.model.setAccount(QStringLiteral("张三"));
    s.model.setCompanyCode("inst-42");
    s.model.setSoundTips("NO");
    auto next = s.reopen();
    QCOMPARE(next->language(), QStringLiteral("en"));
    QCOMPARE(next->automaticLogin(), QStringLiteral("YES"));
    QCOMPARE(next->rememberPassword(), QStringLiteral("YES"));
    QCOMPARE(next->account(), QStringLiteral("张三"));
    QCOMPARE(next->companyCode(), QStringLiteral("inst-42"));
    QCOMPARE(next->soundTips(), QStringLiteral("NO"));
    QCOMPARE(next->deskTips(), QStringLiteral("YES"));
    QCOMPARE(next->passwordService(), QStringLiteral("com.example.velmora"));
}

void PreferenceModelTest::deviceUuidIsMadeOnceInCanonicalUpperCase() {
    Store s;
    const QString first = s.model.deviceUUID();
    static const QRegularExpression canonical(
        "^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    // 36 characters are 32 hex digits and four hyphens, with no braces.
    QCOMPARE(first.size(), 36);
    QVERIFY2(canonical.match(first).hasMatch(), qPrintable(first));
    // The same value on a second call and after reopen() shows it is made once and then read back
    // from the file.
    QCOMPARE(s.model.deviceUUID(), first);
    QCOMPARE(s.reopen()->deviceUUID(), first);

    // A second Store has its own temporary file, so a different UUID there shows the value is
    // generated rather than fixed.
    Store other;
    QVERIFY(other.model.deviceUUID() != first);
}

// Only exactly zh-Hans as the first preferred language gives zh-Hans. A region suffix, traditional
// Chinese, English first or an empty list all give en.
void PreferenceModelTest::defaultLanguageFollowsExactZhHansOnly_data() {
    QTest::addColumn<QStringList>("preferred");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zh-Hans") << QStringList{"zh-Hans", "en"} << "zh-Hans";
    QTest::newRow("zh-Hans with region") << QStringList{"zh-Hans-CN"} << "en";
    QTest::newRow("traditional") << QStringList{"zh-TW"} << "en";
    QTest::newRow("english first") << QStringList{"en-US", "zh-Hans"} << "en";
    QTest::newRow("nothing") << QStringList{} << "en";
}

void PreferenceModelTest::defaultLanguageFollowsExactZhHansOnly() {
    QFETCH(QStringList, preferred);
    QFETCH(QString, expected);
    Store s;
    s.languages.languages = preferred;
    // The static languageIn works from the settings and the fake list without a model, and
    // model.language() must give the same answer.
    QCOMPARE(PreferenceModel::languageIn(*s.settings, s.languages), expected);
    QCOMPARE(s.model.language(), expected);
    // Computed only while the key is absent.
    s.languages.languages = QStringList{preferred.value(0) == "zh-Hans" ? "en" : "zh-Hans"};
    // After the first read stored the default, the preferences were flipped to the opposite
    // choice; the unchanged answer shows that the stored key now decides, not the system list.
    QCOMPARE(s.model.language(), expected);
}

// A start that cannot run reads the choice for its message and changes
// nothing: the stored choice wins over the system's, and no default is written.
void PreferenceModelTest::languageCanBeReadWithoutStoringIt() {
    Store s;
    s.languages.languages = QStringList{"zh-Hans"};
    QCOMPARE(PreferenceModel::languageIn(*s.settings, s.languages), QStringLiteral("zh-Hans"));
    // languageIn must not write: the file is still empty after it.
    QVERIFY(s.settings->allKeys().isEmpty());
    s.model.setLanguage("en");
    QCOMPARE(PreferenceModel::languageIn(*s.settings, s.languages), QStringLiteral("en"));
    s.languages.languages = QStringList{"en"};
    s.model.setLanguage("zh-Hans");
    QCOMPARE(PreferenceModel::languageIn(*s.settings, s.languages), QStringLiteral("zh-Hans"));
    // Only the key written by setLanguage exists, so none of the three languageIn calls stored
    // anything.
    QCOMPARE(s.settings->allKeys(), QStringList{"Language"});
}

void PreferenceModelTest::nonTextValuesReadAsNotYes() {
    Store s;
    // An integer, and below a boolean, stored directly in place of text must not read as YES.
    s.settings->setValue("AutomaticLogin", 1);
    QVERIFY(s.model.automaticLogin() != QStringLiteral("YES"));
    s.settings->setValue("AutomaticLogin", true);
    QVERIFY(s.model.automaticLogin() != QStringLiteral("YES"));
}

void PreferenceModelTest::tipQueriesWriteNoDefault() {
    Store s;
    // Unlike soundTips() and deskTips(), which default to YES, these queries report false while
    // the key is absent and store nothing.
    QVERIFY(!s.model.isDeskTips());
    QVERIFY(!s.model.isSoundTips());
    QVERIFY(!s.settings->contains("DeskTips"));
    QVERIFY(!s.settings->contains("SoundTips"));
    s.model.setDeskTips("YES");
    s.model.setSoundTips("NO");
    QVERIFY(s.model.isDeskTips());
    QVERIFY(!s.model.isSoundTips());
}

void PreferenceModelTest::skipAutoLoginStartsFalseEachRun() {
    Store s;
    QVERIFY(!s.model.isSkipAutoLogin());
    s.model.setIsSkipAutoLogin(true);
    QVERIFY(s.model.isSkipAutoLogin());
    // The flag lives only in the model: set true in one run, a reopened model reads false.
    QVERIFY(!s.reopen()->isSkipAutoLogin());
}

void PreferenceModelTest::startUpSwitchesTheLoginItem() {
    Store s;
    QVERIFY(!s.model.isStartUp());
    s.model.setIsStartUp(true);
    // Switching on while already on must not add another login item; the fake counts one entry.
    s.model.setIsStartUp(true);
    QCOMPARE(s.loginItems.entries, 1);  // no second entry
    QVERIFY(s.model.isStartUp());
    s.model.setIsStartUp(false);
    QVERIFY(!s.model.isStartUp());
}

QTEST_MAIN(PreferenceModelTest)
#include "test_preference_model.moc"

// The main window's views with the program's own language tables and the fonts a
// Debian desktop has: the status table row by row, the connected-time clock on
// a test clock, the bandwidth line, the quality panel, tip boxes, the re-login
// overlay, colours, keyboard use, texts that fit their frames in both languages,
// and screenshots (saved under the artefacts folder) for people to look at.
#include <QtTest>

#include <QFontDatabase>
#include <QSet>
#include <algorithm>

#include "client/bundle_new.h"
#include "client/home_window_controller.h"
#include "client/quit_cleanup.h"
#include "client/views/home_styles.h"
#include "client/views/home_view.h"
#include "client/widgets/focus_ring.h"
#include "client/widgets/image_library.h"
#include "tests/client/clipping.h"
#include "tests/client/fakes.h"
#include "tests/client/screenshot.h"

using namespace mirel;
using client::BaseButton;
using client::BaseStateButton;
using client::ConfigExtraModel;
using client::HomeView;
using client::TipBoxView;
using client::VPNQualitModel;

namespace {

// Passes only when the name is non-empty and the button's current pixmap has the same cache key as
// the one drawnImage gives for that name, so an empty expectation never matches.
bool shows(const BaseStateButton* button, const QString& image) {
    return !image.isEmpty() &&
           button->currentImage().cacheKey() == client::drawnImage(image).cacheKey();
}

// Arguments come loss first, rtt second for each direction, while VPNQualitModel takes inbound rtt
// first; qualityReply(10, 20) gives inbound loss 10 and inbound rtt 20.
ConfigExtraModel qualityReply(int inLoss, float inRtt, int outLoss = 0, float outRtt = 0) {
    ConfigExtraModel extra;
    extra.tunnelQuality = VPNQualitModel{inRtt, inLoss, outLoss, outRtt};
    return extra;
}

// The label's text colour, read to tell red marks from the normal grey.
QColor text(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

// A clock the test moves by hand.
struct TestClock {
    // A fixed instant in UTC; tests move it forward with addSecs or addMSecs.
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1767254400000LL, QTimeZone::utc());
    // The lambda captures this, so changes to now after setClock are seen by the view; the
    // TestClock must outlive the view's use of it.
    HomeView::Clock function() {
        return [this] { return now; };
    }
};

}  // namespace

// Qt Test runs the private slots in declaration order and calls init before each one.
class HomeViewTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();

    void childrenInOrderWithTheirFrames();
    void titleBarButtonsAndPictures();
    void statusTableRowByRow_data();
    void statusTableRowByRow();
    void repeatedReassertingAndUnknownStatusesChangeNothing();
    void clockStartsAfreshAfterReassertingWithOneTimer();
    void clockReadsHoursPast99_data();
    void clockReadsHoursPast99();
    void bandwidthLine();
    void qualityPanelFiguresIconsAndRedMarks_data();
    void qualityPanelFiguresIconsAndRedMarks();
    void qualityOutsideConnectedIsIgnored();
    void longerQualityTitleMovesItsValue();
    void tipBoxFrames_data();
    void tipBoxFrames();
    void currentTipBoxChoice();
    void reLoginOverlaySpinsAndBlocksClicks();
    void dialogHostsAreMadeHiddenInTheirHosts();
    void accentLinkAndOverlayColours();
    void everyImageIsAVectorDrawnAtTwiceItsSize();
    void languageSwitchRetitlesEveryText();
    void noTextClippedInEitherLanguage_data();
    void noTextClippedInEitherLanguage();
    void keyboardReachesAndPressesTheShownControls();
    void realWindowServesTheShell();
    void screenshots_data();
    void screenshots();

  private:
    void language(const QString& code);

    // Holds the language tables for the whole run; language() switches them in place.
    std::unique_ptr<client::BundleNew> bundle_;
};

// The fonts are checked first because frames, clipping checks and screenshots all depend on their
// metrics.
void HomeViewTest::initTestCase() {
    // The fonts the views are measured with: what a Debian desktop has.
    const QStringList families = QFontDatabase::families();
    QVERIFY2(families.contains("DejaVu Sans"), "DejaVu Sans is not installed");
    QVERIFY2(std::any_of(families.begin(), families.end(),
                         [](const QString& f) { return f.startsWith("Noto Sans CJK"); }),
             "Noto Sans CJK is not installed");
    // Made once, in Chinese; each test switches the language through this same bundle.
    bundle_ = std::make_unique<client::BundleNew>(QStringLiteral("zh-Hans"));
}

// Tests that switch to English would otherwise leave it set for the next test.
void HomeViewTest::init() {
    language("zh-Hans");
}

// processEvents handles the events posted by the switch before the caller reads any text.
void HomeViewTest::language(const QString& code) {
    bundle_->setLanguages(code);
    QCoreApplication::processEvents();
}

// A fresh view is 720 by 480, and its direct children are checked in creation order, which is also
// their stacking order.
void HomeViewTest::childrenInOrderWithTheirFrames() {
    HomeView view;
    QCOMPARE(view.geometry(), QRect(0, 0, 720, 480));
    // Stacking order: the last on top.
    const QList<QWidget*> order{view.homeView_bg(),
                                view.titleBarView(),
                                view.link_ringView(),
                                view.link_do_Btn(),
                                view.link_Btn(),
                                view.link_bandwidth_Label(),
                                view.link_time_Label(),
                                view.link_error_Btn_bgView(),
                                view.link_errorlog_View(),
                                view.account_label_View(),
                                view.accont_signOut_view(),
                                view.wifiInfoView(),
                                view.reLoginLoadingView()};
    // children() also holds non-widget objects such as timers, so only widgets are kept for the
    // comparison.
    QList<QWidget*> children;
    for (QObject* child : view.children())
        if (auto* widget = qobject_cast<QWidget*>(child))
            children.push_back(widget);
    QCOMPARE(children, order);

    // Each frame is in its parent's coordinates; link_error_Btn, for example, sits 32 px into its
    // 36 px banner.
    const QList<std::pair<QWidget*, QRect>> frames{
        {view.homeView_bg(), {0, 40, 720, 440}},
        {view.titleBarView(), {0, 0, 720, 40}},
        {view.link_ringView(), {317, 134, 90, 90}},
        {view.link_do_Btn(), {317, 134, 90, 90}},
        {view.link_Btn(), {316, 272, 88, 32}},
        {view.link_bandwidth_Label(), {0, 308, 720, 20}},
        {view.link_time_Label(), {0, 308, 720, 20}},
        {view.link_error_Btn_bgView(), {0, 40, 720, 36}},
        {view.link_error_Btn(), {32, 8, 640, 20}},
        {view.link_errorlog_View(), {0, 0, 720, 480}},
        {view.link_errorlog_label_view(), {120, 154, 480, 172}},
        {view.link_errorlog_label(), {144, 218, 426, 108}},
        {view.link_errorlog_Title(), {144, 166, 200, 24}},
        {view.link_close_Btn(), {562, 171, 14, 14}},
        {view.link_cancel_Btn(), {508, 278, 68, 32}},
        {view.account_label_View(), {518, 49, 183, 129}},
        {view.account_label_bgview(), {0, 0, 183, 129}},
        {view.account_label(), {10, 66, 163, 18}},
        {view.account_signOut_Btn(), {10, 95, 163, 18}},
        {view.account_personalAvatar_Btn(), {74, 20, 36, 36}},
        {view.accont_signOut_view(), {0, 0, 720, 480}},
        {view.wifiInfoView(), {425, 39, 174, 143}},
        {view.wifiInfoBgView(), {0, 0, 174, 143}},
    };
    for (const auto& [widget, frame] : frames) QCOMPARE(widget->geometry(), frame);
    // Panels and overlays start hidden; the error-log panel holds its parts in order.
    for (QWidget* panel : order.mid(7, 6)) QVERIFY(panel->isHidden());
    // The label panel is the error-log view's first child, so the other parts stack above it.
    QCOMPARE(view.link_errorlog_View()->children().indexOf(view.link_errorlog_label_view()), 0);
    // isHidden reads the button's own flag, which is clear even while its panel is hidden.
    QVERIFY(!view.link_cancel_Btn()->isHidden());
    // In the Chinese tables the log text equals its own key.
    QCOMPARE(view.link_errorlog_label()->text(), QStringLiteral("错误日志"));
    QCOMPARE(view.link_errorlog_View()->layerBackgroundColor(), client::style::kOverlayDim);
}

// Each title-bar button is checked for its frame, its normal picture and that it starts active.
void HomeViewTest::titleBarButtonsAndPictures() {
    HomeView view;
    client::HomeTitleBarView* bar = view.titleBarView();
    const QList<std::tuple<BaseStateButton*, QRect, QString>> buttons{
        {bar->closeBtn(), {16, 14, 12, 12}, "btn_close_normal"},
        {bar->minBtn(), {36, 14, 12, 12}, "btn_min_normal"},
        {bar->wifiBtn(), {572, 12, 20, 16}, "wifi_btn_off"},
        {bar->problemBtn(), {604, 12, 16, 16}, "btn_halp"},
        {bar->setUpBtn(), {632, 12, 16, 16}, "btn_setup"},
        {bar->personalAvatarBtn(), {668, 6, 28, 28}, "btn_person"},
    };
    // The image name goes into the failure message, so a wrong picture is named.
    for (const auto& [button, frame, image] : buttons) {
        QCOMPARE(button->geometry(), frame);
        QVERIFY2(shows(button, image), qPrintable(image));
        QVERIFY(button->active());
    }
    // Hover swaps the picture; the quality button shows "off" however it is used.
    bar->closeBtn()->setHover(true);
    QVERIFY(shows(bar->closeBtn(), "btn_close_hover"));
    bar->closeBtn()->setHover(false);
    QVERIFY(shows(bar->closeBtn(), "btn_close_normal"));
    // The quality button shows "wifi_btn_off" whether hovered or inactive.
    bar->wifiBtn()->setHover(true);
    QVERIFY(shows(bar->wifiBtn(), "wifi_btn_off"));
    bar->wifiBtn()->setActive(false);
    QVERIFY(shows(bar->wifiBtn(), "wifi_btn_off"));
}

// One row per status 0 to 3, giving the look each status must show.
void HomeViewTest::statusTableRowByRow_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("detail");
    QTest::addColumn<QString>("roundButton");
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("ring");
    QTest::addColumn<QRect>("bandwidthFrame");
    QTest::addColumn<bool>("timeShown");
    QTest::addColumn<QString>("title");
    // For statuses 2 and 3 the quality icon is left as it was, so the column is empty.
    QTest::addColumn<QString>("wifi");  // empty: left as it was
    QTest::addColumn<bool>("spinning");
    QTest::addColumn<bool>("clock");
    // Statuses 0 and 1 differ only in the quality icon; the bandwidth line is 156 px wide at x
    // 282, centred since 282 + 78 = 360, half of 720.
    QTest::newRow("0 no configuration")
        << 0 << false << "homeVIew_link_do_btn"
        << "homeView_link_off_bg"
        << "homeView_link_off_ring" << QRect(282, 308, 156, 20) << false << "连接内网"
        << "WIfi_btn_error" << false << false;
    QTest::newRow("1 disconnected")
        << 1 << false << "homeVIew_link_do_btn"
        << "homeView_link_off_bg"
        << "homeView_link_off_ring" << QRect(282, 308, 156, 20) << false << "连接内网"
        << "WIfi_btn_best" << false << false;
    // Only status 2 spins the ring, and the bandwidth line spans the full width.
    QTest::newRow("2 connecting") << 2 << true << "link_close_btn"
                                  << "homeView_link_on_bg"
                                  << "homeView_link_doing_ring" << QRect(0, 308, 720, 20) << false
                                  << "连接中"
                                  << "" << true << false;
    // Status 3 moves the bandwidth line to y 334, below the time label at 308, and is the only row
    // with a clock.
    QTest::newRow("3 connected") << 3 << true << "homeVIew_link_done_btn"
                                 << "homeView_link_on_bg"
                                 << "homeView_link_on_ring" << QRect(0, 334, 720, 20) << true
                                 << "断开内网"
                                 << "" << false << true;
}

// Each row is reached from a different status so that every field has to change.
void HomeViewTest::statusTableRowByRow() {
    QFETCH(int, status);
    HomeView view;
    // Every row is reached from another status, the connected one with the banner up.
    view.setConnectStatus(status == 3 ? 2 : 3);
    // Puts figures into the quality panel before the change; rows 0 and 1 then expect "--".
    view.setVPNNoticefactonModel(qualityReply(30, 10));
    // The banner is shown first so rows 2 and 3 can check that it gets hidden.
    view.link_error_Btn_bgView()->show();
    // Saved so rows 2 and 3 can check that the quality icon is left alone.
    const qint64 wifiBefore = view.titleBarView()->wifiBtn()->currentImage().cacheKey();
    view.setConnectStatus(status);

    QCOMPARE(view.connectStatus(), qint64(status));
    QTEST(view.isDisplayDetail(), "detail");
    QFETCH(QString, roundButton);
    QVERIFY(shows(view.link_do_Btn(), roundButton));
    QTEST(view.homeView_bg()->imageName(), "background");
    QTEST(view.link_ringView()->imageName(), "ring");
    QTEST(view.link_bandwidth_Label()->geometry(), "bandwidthFrame");
    QTEST(!view.link_time_Label()->isHidden(), "timeShown");
    QTEST(view.link_Btn()->defaultTitle(), "title");
    QTEST(view.link_ringView()->isRotating(), "spinning");
    QTEST(view.nsTime() != nullptr, "clock");
    QFETCH(QString, wifi);
    // An empty wifi column means the icon keeps its cache key and the banner is gone.
    if (wifi.isEmpty()) {
        QCOMPARE(view.titleBarView()->wifiBtn()->currentImage().cacheKey(), wifiBefore);
        QVERIFY(view.link_error_Btn_bgView()->isHidden());
    } else {
        QVERIFY(shows(view.titleBarView()->wifiBtn(), wifi));
        // Rows 0 and 1 replace every quality figure with "--".
        for (QLabel* value : {view.inBandwidthSpeed(), view.outBandwidthSpeed(),
                              view.inBandwidthLost(), view.outBandwidthLost()})
            QCOMPARE(value->text(), QStringLiteral("--"));
    }
}

// A fresh view is already at status 0, so setting 0 leaves the built look: off icon and empty
// figures.
void HomeViewTest::repeatedReassertingAndUnknownStatusesChangeNothing() {
    TestClock clock;
    HomeView view;
    view.setClock(clock.function());
    // Before any change the view shows what it was built with; 0 changes nothing.
    QVERIFY(shows(view.titleBarView()->wifiBtn(), "wifi_btn_off"));
    view.setConnectStatus(0);
    QVERIFY(shows(view.titleBarView()->wifiBtn(), "wifi_btn_off"));
    QCOMPARE(view.inBandwidthSpeed()->text(), QString());

    // The first 3 starts the clock; a repeated 3 keeps the same timer and start time, so 42 s on
    // it reads 00:00:42.
    view.setConnectStatus(3);
    QTimer* timer = view.nsTime();
    clock.now = clock.now.addSecs(42);
    view.setConnectStatus(3);  // repeated: the clock keeps its count
    QCOMPARE(view.nsTime(), timer);
    view.updateTime();
    QCOMPARE(view.link_time_Label()->text(), QStringLiteral("已连接时长 00:00:42"));

    // Values outside 0 to 3 are stored as the status but leave the connected look and the running
    // timer.
    for (qint64 stored : {4, 5, 6, 99, -1}) {
        view.setConnectStatus(stored);
        QCOMPARE(view.connectStatus(), stored);
        QCOMPARE(view.nsTime(), timer);
        QVERIFY(!view.link_time_Label()->isHidden());
        QCOMPARE(view.link_Btn()->defaultTitle(), QStringLiteral("断开内网"));
        QCOMPARE(view.link_ringView()->imageName(), QStringLiteral("homeView_link_on_ring"));
    }
    // A later status of the table applies normally.
    view.setConnectStatus(1);
    QVERIFY(!view.nsTime());
    QCOMPARE(view.link_Btn()->defaultTitle(), QStringLiteral("连接内网"));
}

// Checks that the timer restarts on a return to 3 and that only one timer is ever active.
void HomeViewTest::clockStartsAfreshAfterReassertingWithOneTimer() {
    TestClock clock;
    HomeView view;
    view.setClock(clock.function());
    // Counts the active QTimer children of the view, so a second timer left running would show up.
    auto runningTimers = [&] {
        const auto timers = view.findChildren<QTimer*>();
        return std::count_if(timers.begin(), timers.end(), [](QTimer* t) { return t->isActive(); });
    };
    view.setConnectStatus(3);
    QCOMPARE(view.link_time_Label()->text(), QStringLiteral("已连接时长 00:00:00"));
    // The timer fires once a second and reads the test clock each time.
    QCOMPARE(view.nsTime()->interval(), 1000);
    clock.now = clock.now.addSecs(65);
    // The timer itself drives the clock.
    QTRY_COMPARE_WITH_TIMEOUT(view.link_time_Label()->text(), QStringLiteral("已连接时长 00:01:05"),
                              3000);

    // From 3 to 4 the clock keeps its start: 65 s plus 10 s gives 00:01:15.
    view.setConnectStatus(4);  // reasserting: the clock counts on
    clock.now = clock.now.addSecs(10);
    view.updateTime();
    QCOMPARE(view.link_time_Label()->text(), QStringLiteral("已连接时长 00:01:15"));
    QCOMPARE(runningTimers(), 1);

    // From 4 back to 3 the clock restarts at the current instant and shows 00:00:00, yet still
    // with one active timer.
    view.setConnectStatus(3);
    QCOMPARE(view.link_time_Label()->text(), QStringLiteral("已连接时长 00:00:00"));
    QCOMPARE(view.startTime(), clock.now);
    QCOMPARE(runningTimers(), 1);
    clock.now = clock.now.addSecs(1);
    view.updateTime();
    QCOMPARE(view.link_time_Label()->text(), QStringLiteral("已连接时长 00:00:01"));

    // 3 then 5: the connected look and the clock stay until 0, 1 or 2.
    view.setConnectStatus(5);
    QCOMPARE(runningTimers(), 1);
    view.setConnectStatus(2);
    QCOMPARE(runningTimers(), 0);
    QVERIFY(!view.nsTime());
}

// Elapsed time is cut to whole seconds: 999 ms still shows 00:00:00.
void HomeViewTest::clockReadsHoursPast99_data() {
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("start") << qint64(0) << "00:00:00";
    QTest::newRow("under a second") << qint64(999) << "00:00:00";
    QTest::newRow("one hour less a second") << qint64(3599 * 1000) << "00:59:59";
    // 99:59:59 is 359999 s; one second later, 360000 s, the hours take a third digit.
    QTest::newRow("99 hours and more") << qint64((99 * 3600 + 59 * 60 + 59) * 1000LL) << "99:59:59";
    QTest::newRow("100 hours") << qint64(360000 * 1000LL) << "100:00:00";
    // A clock moved back before the start shows zero, not a negative time.
    QTest::newRow("a clock set back") << qint64(-5000) << "00:00:00";
}

// The start is taken at setConnectStatus(3) from the test clock, so the elapsed time is exactly
// what is added after it.
void HomeViewTest::clockReadsHoursPast99() {
    QFETCH(qint64, elapsed);
    QFETCH(QString, shown);
    TestClock clock;
    HomeView view;
    view.setClock(clock.function());
    view.setConnectStatus(3);
    clock.now = clock.now.addMSecs(elapsed);
    view.updateTime();
    QCOMPARE(view.link_time_Label()->text(), QStringLiteral("已连接时长 ") + shown);
}

// Follows the bandwidth line through statuses, redraws and a language switch.
void HomeViewTest::bandwidthLine() {
    HomeView view;
    // Connecting before any configuration arrived: no made-up "0.0Mbps".
    view.setConnectStatus(2);
    QCOMPARE(view.link_bandwidth_Label()->text(), QStringLiteral("带宽限制  --"));
    view.setConnectStatus(1);
    // At status 1 a new bandwidth shows at once.
    view.setBandwidth(2);
    QCOMPARE(view.link_bandwidth_Label()->text(), QStringLiteral("带宽限制  2.0Mbps"));
    // In statuses 0 and 1 the next redraw shows the bare label again.
    view.setUserInfoModel({QStringLiteral("alice")});
    QCOMPARE(view.link_bandwidth_Label()->text(), QStringLiteral("带宽限制"));
    QCOMPARE(view.account_label()->text(), QStringLiteral("账号:alice"));
    // Back at 3 the earlier 2 Mbps is shown again, so the value was kept.
    view.setConnectStatus(3);
    QCOMPARE(view.link_bandwidth_Label()->text(), QStringLiteral("带宽限制  2.0Mbps"));
    // One decimal place: 12.96 shows as 13.0.
    view.setBandwidth(12.96f);
    QCOMPARE(view.link_bandwidth_Label()->text(), QStringLiteral("带宽限制  13.0Mbps"));
    // The switch rewrites both the label and the account line with the value kept.
    language("en");
    QCOMPARE(view.link_bandwidth_Label()->text(), QStringLiteral("Speed limit  13.0Mbps"));
    QCOMPARE(view.account_label()->text(), QStringLiteral("Account: alice"));
    view.setConnectStatus(1);
    view.setUserInfoModel({QStringLiteral("alice")});
    QCOMPARE(view.link_bandwidth_Label()->text(), QStringLiteral("Speed limit"));
}

// "texts" holds in rtt, out rtt, in loss, out loss; "red" holds one '0' or '1' for each, in that
// order.
void HomeViewTest::qualityPanelFiguresIconsAndRedMarks_data() {
    QTest::addColumn<bool>("noModel");
    QTest::addColumn<int>("inLoss");
    QTest::addColumn<float>("inRtt");
    QTest::addColumn<int>("outLoss");
    QTest::addColumn<float>("outRtt");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QStringList>("texts");  // in rtt, out rtt, in loss, out loss
    QTest::addColumn<QString>("red");        // which of the four are red, as 0/1
    // With no model the figures read as zeros and the icon is the good one.
    QTest::newRow("no model") << true << 0 << 0.f << 0 << 0.f << "wifi_btn_Good"
                              << QStringList{"0.00 ms", "0.00 ms", "0 %", "0 %"} << "0000";
    // An rtt above 100 is red; a loss of 0 is not.
    QTest::newRow("loss 0, slow") << false << 0 << 250.f << 0 << 250.f << "wifi_btn_Good"
                                  << QStringList{"250.00 ms", "250.00 ms", "0 %", "0 %"} << "1100";
    // Rtt has two decimals: 12.345f shows as 12.35.
    QTest::newRow("rounded rtt") << false << 0 << 12.345f << 0 << 0.f << "wifi_btn_Good"
                                 << QStringList{"12.35 ms", "0.00 ms", "0 %", "0 %"} << "0000";
    // Exactly 100 is not red, while 100.001 is red even though it also shows as 100.00.
    QTest::newRow("rtt exactly 100")
        << false << 0 << 100.f << 0 << 100.001f << "wifi_btn_Good"
        << QStringList{"100.00 ms", "100.00 ms", "0 %", "0 %"} << "0100";
    // Any positive loss is red; a loss of 24 gives the level2 icon.
    QTest::newRow("loss 24") << false << 24 << 1.f << 3 << 1.f << "wifi_btn_level2"
                             << QStringList{"1.00 ms", "1.00 ms", "24 %", "3 %"} << "0011";
    // From 25 the icon is level1.
    QTest::newRow("loss 25") << false << 25 << 1.f << 0 << 1.f << "wifi_btn_level1"
                             << QStringList{"1.00 ms", "1.00 ms", "25 %", "0 %"} << "0010";
    // A loss of exactly 100 gives the error icon, whose name is spelled "bnt".
    QTest::newRow("loss 100") << false << 100 << 0.f << 100 << 0.f << "wifi_bnt_error"
                              << QStringList{"0.00 ms", "0.00 ms", "100 %", "100 %"} << "0011";
    // Above 100 the icon falls back to level1.
    QTest::newRow("loss 101") << false << 101 << 0.f << 0 << 0.f << "wifi_btn_level1"
                              << QStringList{"0.00 ms", "0.00 ms", "101 %", "0 %"} << "0010";
    // A negative loss is neither red nor counted as 0: it gives the level2 icon.
    QTest::newRow("negative loss") << false << -3 << 0.f << 0 << 0.f << "wifi_btn_level2"
                                   << QStringList{"0.00 ms", "0.00 ms", "-3 %", "0 %"} << "0000";
}

// Each row is applied at status 3 over a bad earlier reply, so the check covers marks being
// cleared as well as set.
void HomeViewTest::qualityPanelFiguresIconsAndRedMarks() {
    QFETCH(bool, noModel);
    QFETCH(int, inLoss);
    QFETCH(float, inRtt);
    QFETCH(int, outLoss);
    QFETCH(float, outRtt);
    QFETCH(QString, icon);
    QFETCH(QStringList, texts);
    QFETCH(QString, red);
    HomeView view;
    view.setConnectStatus(3);
    // A red mark left by an earlier reply goes when the figure is good again.
    view.setVPNNoticefactonModel(qualityReply(50, 500, 50, 500));
    std::optional<ConfigExtraModel> model;
    if (!noModel)
        model = qualityReply(inLoss, inRtt, outLoss, outRtt);
    // An empty optional stands for no reply and is stored as such, as the has_value check shows.
    view.setVPNNoticefactonModel(model);

    QVERIFY(shows(view.titleBarView()->wifiBtn(), icon));
    const QList<QLabel*> values{view.inBandwidthSpeed(), view.outBandwidthSpeed(),
                                view.inBandwidthLost(), view.outBandwidthLost()};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(values[i]->text(), texts[i]);
        // A figure that is not red must be back in the normal label grey.
        const QColor expected =
            red[i] == '1' ? client::home_style::kSystemRed : client::style::kLabelGray;
        QCOMPARE(text(values[i]), expected);
    }
    QCOMPARE(view.VPNNoticefactonModel().has_value(), !noModel);
}

// A reply at status 3 is kept; one arriving at status 2 is dropped.
void HomeViewTest::qualityOutsideConnectedIsIgnored() {
    HomeView view;
    view.setConnectStatus(3);
    view.setVPNNoticefactonModel(qualityReply(10, 20));
    view.setConnectStatus(2);
    const qint64 icon = view.titleBarView()->wifiBtn()->currentImage().cacheKey();
    // The loss 100, rtt 900 reply leaves the figures, the icon and the stored model as they were.
    view.setVPNNoticefactonModel(qualityReply(100, 900));
    QCOMPARE(view.inBandwidthSpeed()->text(), QStringLiteral("20.00 ms"));
    QCOMPARE(view.titleBarView()->wifiBtn()->currentImage().cacheKey(), icon);
    QCOMPARE(view.VPNNoticefactonModel()->quality().InBandLoss, 10);  // not kept
    // Statuses 0 and 1 show "--" in place of the figures.
    view.setConnectStatus(1);
    QCOMPARE(view.inBandwidthSpeed()->text(), QStringLiteral("--"));
}

// Each quality row's value sits just after its title, so a longer title in another language pushes
// its value right.
void HomeViewTest::longerQualityTitleMovesItsValue() {
    HomeView view;
    // Collects title and value frames for the four rows in display order.
    auto rows = [&] {
        QList<QPair<QRect, QRect>> frames;
        for (auto [title, value] :
             {std::pair{view.outBandwidthSpeedTitle(), view.outBandwidthSpeed()},
              std::pair{view.inBandwidthSpeedTitle(), view.inBandwidthSpeed()},
              std::pair{view.outBandwidthLostTitle(), view.outBandwidthLost()},
              std::pair{view.inBandwidthLostTitle(), view.inBandwidthLost()}})
            frames.push_back({title->geometry(), value->geometry()});
        return frames;
    };
    const auto zh = rows();
    language("en");
    const auto en = rows();
    const QList<int> ys{30, 50, 80, 100};
    for (int i = 0; i < 4; ++i) {
        for (const auto& frames : {zh, en}) {
            // w is the title's width less 10, so the value starts at x 25 + w, which is the title
            // width plus 15.
            const int w = frames[i].first.width() - 10;
            QCOMPARE(frames[i].first, QRect(20, ys[i], w + 10, 20));
            // Values keep a 176 px width whatever the title's width.
            QCOMPARE(frames[i].second, QRect(25 + w, ys[i], 176, 20));
        }
        // The value moves by exactly as much as its title grew.
        QCOMPARE(en[i].second.x() - zh[i].second.x(), en[i].first.width() - zh[i].first.width());
    }
    // The third row's title changes width between languages, so the move check above is not
    // trivially zero for it.
    QVERIFY(en[2].first.width() != zh[2].first.width());
}

// The box height is 90 + 20 per line, plus 20 with buttons, and y is 185 less 10 per line; buttons
// with 2 lines gives 150 high at y 165. x 160 is (720 - 400) / 2.
void HomeViewTest::tipBoxFrames_data() {
    QTest::addColumn<bool>("buttons");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QRect>("frame");
    QTest::newRow("no buttons, 0 lines") << false << 0 << QRect(160, 185, 400, 90);
    QTest::newRow("no buttons, 1 line") << false << 1 << QRect(160, 175, 400, 110);
    QTest::newRow("no buttons, 2 lines") << false << 2 << QRect(160, 165, 400, 130);
    QTest::newRow("no buttons, 3 lines") << false << 3 << QRect(160, 155, 400, 150);
    QTest::newRow("buttons, 0 lines") << true << 0 << QRect(160, 185, 400, 110);
    QTest::newRow("buttons, 1 line") << true << 1 << QRect(160, 175, 400, 130);
    QTest::newRow("buttons, 2 lines") << true << 2 << QRect(160, 165, 400, 150);
    QTest::newRow("buttons, 3 lines") << true << 3 << QRect(160, 155, 400, 170);
}

// Builds a tip box with or without buttons in a plain container and checks its frame and parts.
void HomeViewTest::tipBoxFrames() {
    QFETCH(bool, buttons);
    QFETCH(int, lines);
    QFETCH(QRect, frame);
    QWidget container;
    // The offset is ignored; the expected frames depend only on the 720 by 480 size.
    const QRect main(40, 70, 720, 480);  // only the size counts
    std::unique_ptr<TipBoxView> box;
    if (buttons) {
        box = std::make_unique<TipBoxView>(main, "确定", "取消", "您确定要退出登录吗?", lines,
                                           &container);
    } else {
        box = std::make_unique<TipBoxView>(main, "目录声明", lines, &container);
    }
    QCOMPARE(box->geometry(), frame);
    QCOMPARE(box->isContainButton(), buttons);
    // The text field grows by 22 px a line, while the buttons move down by 20 a line.
    QCOMPARE(box->tipTextField()->geometry(), QRect(52, 47, 320, 22 * lines));
    QCOMPARE(box->closeButton()->geometry(), QRect(362, 17, 14, 14));
    QCOMPARE(box->tipIcon()->geometry(), QRect(24, 48, 20, 20));
    QCOMPARE(box->tipIcon()->imageName(), QStringLiteral("btn_halp_hover"));
    if (buttons) {
        // For 3 lines the buttons sit at y 122, ending at 154, inside the 170 px box.
        QCOMPARE(box->cancelButton()->geometry(), QRect(108, 20 * lines + 62, 68, 32));
        QCOMPARE(box->confirmButton()->geometry(), QRect(232, 20 * lines + 62, 68, 32));
        QCOMPARE(box->confirmButton()->defaultTitle(), QStringLiteral("确定"));
        // The buttons lie inside the box.
        QVERIFY(QRect(QPoint(), box->size()).contains(box->confirmButton()->geometry()));
    } else {
        // Without buttons, both button frames are empty.
        QVERIFY(box->confirmButton()->geometry().isEmpty());
        QVERIFY(box->cancelButton()->geometry().isEmpty());
    }
}

// The three tip boxes share the sign-out container; only one shows at a time.
void HomeViewTest::currentTipBoxChoice() {
    HomeView view;
    const QList<TipBoxView*> boxes{view.logoutTipBoxView(), view.systemExtensionTipBoxView(),
                                   view.directoryTipBoxView()};
    for (TipBoxView* box : boxes) QCOMPARE(box->parentWidget(), view.accont_signOut_view());
    // The logout box has the frame of the "buttons, 2 lines" row.
    QCOMPARE(boxes[0]->geometry(), QRect(160, 165, 400, 150));
    QCOMPARE(boxes[1]->geometry(), QRect(160, 165, 400, 130));
    // Each valid index shows its box and hides the other two, whatever was shown before.
    for (int which : {2, 0, 1}) {
        view.setCurrentTipBox(which);
        for (int i = 0; i < 3; ++i) QCOMPARE(boxes[i]->isHidden(), i != which);
        // Other values leave whichever box was showing; the container is not touched.
        for (int other : {3, -1}) {
            view.setCurrentTipBox(other);
            for (int i = 0; i < 3; ++i) QCOMPARE(boxes[i]->isHidden(), i != which);
        }
    }
    // Choosing a box never shows the container itself.
    QVERIFY(view.accont_signOut_view()->isHidden());
}

// The overlay's ring spins only while the overlay is shown, and it takes clicks meant for controls
// under it.
void HomeViewTest::reLoginOverlaySpinsAndBlocksClicks() {
    HomeView view;
    // The view is shown so showing the overlay starts the animation and mouse clicks are
    // delivered.
    view.show();
    // At status 1 the main ring does not spin, so any spinning comes from the overlay.
    view.setConnectStatus(1);
    auto* overlay = view.reLoginLoadingView();
    QCOMPARE(overlay->geometry(), QRect(0, 0, 720, 480));
    QVERIFY(overlay->isHidden());
    QVERIFY(!overlay->link_ringView()->isRotating());

    overlay->show();
    QVERIFY(overlay->link_ringView()->isRotating());
    QCOMPARE(overlay->link_ringView()->geometry().center(), QPoint(194, 223));
    QCOMPARE(overlay->goBackBtn()->geometry(), QRect(440, 273, 88, 32));
    QCOMPARE(overlay->closeBnt()->geometry(), QRect(522, 182, 14, 14));
    // The angle is advanced by a timer, so QTRY waits for the first step.
    QTRY_VERIFY(overlay->link_ringView()->angle() > 0);

    // Clicks land on the overlay, not on the connect button under it.
    QSignalSpy connectClicks(view.link_Btn(), &BaseButton::clicked);
    QSignalSpy cancelClicks(overlay->goBackBtn(), &BaseButton::clicked);
    // childAt at the connect button's centre finds a widget of the overlay, which takes the click.
    QTest::mouseClick(view.childAt(view.link_Btn()->geometry().center()), Qt::LeftButton);
    QCOMPARE(connectClicks.count(), 0);
    QTest::mouseClick(overlay->goBackBtn(), Qt::LeftButton);
    QCOMPARE(cancelClicks.count(), 1);

    // Hiding stops the spin and showing starts it again, each time.
    overlay->hide();
    QVERIFY(!overlay->link_ringView()->isRotating());
    overlay->show();
    QVERIFY(overlay->link_ringView()->isRotating());
}

// The setup and help views are made on first request, hidden, and cover the whole window.
void HomeViewTest::dialogHostsAreMadeHiddenInTheirHosts() {
    HomeView view;
    // The version prompt lives in the help dialog, which it makes first.
    auto* versions = view.versionsTipsView();
    QCOMPARE(versions->parentWidget(), view.halpView());
    QCOMPARE(versions->geometry(), QRect(230, 175, 260, 166));
    QCOMPARE(versions->layerBorderWidth(), 1.0);
    for (client::BaseView* host :
         std::initializer_list<client::BaseView*>{view.setUpView(), view.halpView()}) {
        QCOMPARE(host->parentWidget(), &view);
        QCOMPARE(host->geometry(), QRect(0, 0, 720, 480));
        QVERIFY(host->isHidden());
        QCOMPARE(host->layerBackgroundColor(), client::style::kOverlayDim);
    }
    // Two calls give the same pointer, so a dialog host is made only once.
    QCOMPARE(view.setUpView(), view.setUpView());
    QCOMPARE(view.pushLoginView()->geometry(), QRect(230, 137, 260, 166));
    QCOMPARE(view.checkInfoMessageView()->geometry(), QRect(0, 0, 720, 480));
    // A dialog made later lies above what its host held before.
    const auto children = view.children();
    // A dialog made later is added after the re-login overlay, so it stacks above it.
    QVERIFY(children.indexOf(view.pushLoginView()) > children.indexOf(view.reLoginLoadingView()));
}

// Reads pixels of a grabbed frame to check the accent, title-bar, link and overlay colours.
void HomeViewTest::accentLinkAndOverlayColours() {
    HomeView view;
    view.show();
    view.setConnectStatus(1);
    QImage shot = view.grab().toImage();
    const QRect button = view.link_Btn()->geometry();
    // A pixel 3 px inside the connect button's left edge, at its vertical centre, has the accent
    // colour.
    QCOMPARE(QColor(shot.pixel(button.left() + 3, button.center().y())), client::style::kAccent);
    QCOMPARE(QColor(shot.pixel(300, 20)), client::home_style::kTitleBar);
    // Row 39 is the last row of the 40 px title bar and carries the hairline colour.
    QCOMPARE(QColor(shot.pixel(300, 39)), client::home_style::kHairline);

    view.account_label_View()->show();
    shot = view.grab().toImage();
    // The sign-out button lies inside the account panel, so its position is mapped into view
    // coordinates.
    const QRect link(view.account_label_View()->mapTo(&view, view.account_signOut_Btn()->pos()),
                     view.account_signOut_Btn()->size());
    bool linkColour = false;
    // Any pixel with the link colour is enough; antialiased text leaves most pixels blended.
    for (int y = link.top(); y <= link.bottom() && !linkColour; ++y)
        for (int x = link.left(); x <= link.right() && !linkColour; ++x)
            linkColour = QColor(shot.pixel(x, y)) == client::home_style::kLink;
    QVERIFY2(linkColour, "no pixel of the sign-out link has the link colour");

    view.account_label_View()->hide();
    // The same point is read before and after the overlay is shown.
    const QPoint sample(40, 120);
    const QColor under = QColor(view.grab().toImage().pixel(sample));
    view.reLoginLoadingView()->show();
    const QColor dimmed = QColor(view.grab().toImage().pixel(sample));
    // Each expected channel is the mean of 0x9D and the undimmed channel; an undimmed 255 gives
    // 206. The 1.5 allows for rounding.
    auto blend = [](int over, int below) { return (over + below) / 2.0; };
    QVERIFY(std::abs(dimmed.red() - blend(0x9D, under.red())) <= 1.5);
    QVERIFY(std::abs(dimmed.green() - blend(0x9D, under.green())) <= 1.5);
    QVERIFY(std::abs(dimmed.blue() - blend(0x9D, under.blue())) <= 1.5);
    // The white box of the overlay.
    QCOMPARE(QColor(view.grab().toImage().pixel(400, 170)), QColor(Qt::white));
}

// Each image is a pixmap at device pixel ratio 2, so its pixel size is twice its logical size.
void HomeViewTest::everyImageIsAVectorDrawnAtTwiceItsSize() {
    const QList<std::pair<QString, QSize>> images{
        {"btn_close_normal", {12, 12}},
        {"btn_close_hover", {12, 12}},
        {"btn_close_pressed", {12, 12}},
        {"btn_min_normal", {12, 12}},
        {"btn_min_hover", {12, 12}},
        {"btn_min_pressed", {12, 12}},
        {"wifi_btn_off", {20, 16}},
        {"WIfi_btn_error", {20, 16}},
        {"WIfi_btn_best", {20, 16}},
        {"wifi_btn_Good", {20, 16}},
        {"wifi_btn_level2", {20, 16}},
        {"wifi_btn_level1", {20, 16}},
        {"wifi_bnt_error", {20, 16}},
        {"btn_halp", {16, 16}},
        {"btn_setup", {16, 16}},
        {"btn_person", {28, 28}},
        {"btn_halp_hover", {20, 20}},
        {"close", {14, 14}},
        {"homeView_link_off_bg", {720, 440}},
        {"homeView_link_on_bg", {720, 440}},
        {"homeView_link_off_ring", {90, 90}},
        {"homeView_link_doing_ring", {90, 90}},
        {"homeView_link_on_ring", {90, 90}},
        {"homeVIew_link_do_btn", {90, 90}},
        {"link_close_btn", {90, 90}},
        {"homeVIew_link_done_btn", {90, 90}},
        {"wifiInfo_bgView", {174, 143}},
        {"account_signOut_bgview", {183, 129}},
        {"reLoginLoading", {90, 90}},
    };
    for (const auto& [name, size] : images) {
        const QPixmap image = client::drawnImage(name);
        QVERIFY2(!image.isNull(), qPrintable(name));
        QCOMPARE(image.devicePixelRatio(), 2.0);
        QCOMPARE(image.deviceIndependentSize().toSize(), size);
        QCOMPARE(image.size(), size * 2);
    }
    // Names are case-sensitive.
    QVERIFY(client::drawnImage("homeView_link_do_btn").isNull());
}

// Sets texts in Chinese, switches to English and checks that each text is rewritten.
void HomeViewTest::languageSwitchRetitlesEveryText() {
    HomeView view;
    view.setConnectStatus(3);
    view.setUserInfoModel({QStringLiteral("bob")});
    // The banner's Chinese value is rewritten on the switch, as "Connecting".
    view.setLink_error_Btn_value(QStringLiteral("连接中"));
    QCOMPARE(view.link_Btn()->defaultTitle(), QStringLiteral("断开内网"));
    language("en");
    QCOMPARE(view.link_Btn()->defaultTitle(), QStringLiteral("Disconnect"));
    QCOMPARE(view.link_cancel_Btn()->defaultTitle(), QStringLiteral("Close"));
    QCOMPARE(view.link_errorlog_Title()->text(), QStringLiteral("Error log"));
    // The error-log body holds log text, so the switch leaves it alone.
    QCOMPARE(view.link_errorlog_label()->text(), QStringLiteral("错误日志"));  // the log, not a key
    QCOMPARE(view.account_signOut_Btn()->defaultTitle(), QStringLiteral("Sign Out"));
    QCOMPARE(view.inBandwidthLostTitle()->text(), QStringLiteral("In loss"));
    QCOMPARE(view.link_error_Btn()->defaultTitle(), QStringLiteral("Connecting"));
    QCOMPARE(view.link_time_Label()->text(), QStringLiteral("Connected for 00:00:00"));
    // The sign-out question's confirm button says what it does.
    QCOMPARE(view.logoutTipBoxView()->confirmButton()->defaultTitle(), QStringLiteral("Sign out"));
    // It signs out, and says so.
    QCOMPARE(view.reLoginLoadingView()->goBackBtn()->defaultTitle(), QStringLiteral("Sign out"));
    // Switching back restores the Chinese texts, including those of the overlay.
    language("zh-Hans");
    QCOMPARE(view.inBandwidthLostTitle()->text(), QStringLiteral("入向丢包"));
    QCOMPARE(view.reLoginLoadingView()->problem_label()->text(),
             QStringLiteral("网络连接断开，正在重新登录…"));
}

// One row per language.
void HomeViewTest::noTextClippedInEitherLanguage_data() {
    QTest::addColumn<QString>("code");
    QTest::newRow("zh-Hans") << "zh-Hans";
    QTest::newRow("en") << "en";
}

// Collects every text that does not fit its frame and reports them all together.
void HomeViewTest::noTextClippedInEitherLanguage() {
    QFETCH(QString, code);
    // The language is set before the view is built, so the view starts in it.
    language(code);
    HomeView view;
    view.setUserInfoModel({QStringLiteral("alice")});
    testing::ClipCheck check;
    auto label = [&](const QString& what, const QLabel* l, int width = -1) {
        check.label(what, l, width);
    };
    auto button = [&](const QString& what, const BaseButton* b) { check.button(what, b); };
    // The connect button and the bandwidth line change text with the status, so each status is
    // checked.
    for (int status : {1, 2, 3}) {
        view.setConnectStatus(status);
        view.setBandwidth(2);
        button(QStringLiteral("connect button at %1").arg(status), view.link_Btn());
        label(QStringLiteral("bandwidth at %1").arg(status), view.link_bandwidth_Label());
    }
    view.setVPNNoticefactonModel(qualityReply(100, 100, 100, 100));
    label("connected time", view.link_time_Label());
    // A clock 100 hours ahead gives the widest time text, with three hour digits.
    view.setClock([] { return QDateTime::currentDateTimeUtc().addSecs(360000); });
    view.updateTime();
    label("connected time past 99 hours", view.link_time_Label());
    label("error log title", view.link_errorlog_Title());
    button("error log close", view.link_cancel_Btn());
    button("sign out", view.account_signOut_Btn());
    label("account", view.account_label());
    // Quality rows: the value's text stays inside the panel.
    const int panel = view.wifiInfoView()->width();
    for (QLabel* title : {view.inBandwidthSpeedTitle(), view.outBandwidthSpeedTitle(),
                          view.inBandwidthLostTitle(), view.outBandwidthLostTitle()})
        label("quality title", title);
    for (QLabel* value : {view.inBandwidthSpeed(), view.outBandwidthSpeed(), view.inBandwidthLost(),
                          view.outBandwidthLost()})
        label("quality value", value, panel - value->x());
    for (TipBoxView* box :
         {view.logoutTipBoxView(), view.systemExtensionTipBoxView(), view.directoryTipBoxView()}) {
        label("tip " + box->tipText(), box->tipTextField());
        if (box->isContainButton()) {
            button("tip confirm", box->confirmButton());
            button("tip cancel", box->cancelButton());
        }
    }
    label("re-login message", view.reLoginLoadingView()->problem_label());
    button("re-login cancel", view.reLoginLoadingView()->goBackBtn());
    // On failure every clipped text is listed, one per line.
    QVERIFY2(check.clipped.isEmpty(), qPrintable(check.clipped.join("\n")));
}

// Tab must reach every shown control and skip hidden ones; Space and Return must press the focused
// one.
void HomeViewTest::keyboardReachesAndPressesTheShownControls() {
    HomeView view;
    // The ring a window's controller gives the window (here the view is one).
    client::FocusRing ring(&view);
    view.setConnectStatus(1);
    view.show();
    view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    QSet<QWidget*> reached;
    // Forty presses are enough to go round all controls; each focused widget is collected.
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(&view, Qt::Key_Tab);
        if (QWidget* focused = QApplication::focusWidget())
            reached.insert(focused);
    }
    for (QWidget* control : std::initializer_list<QWidget*>{
             view.titleBarView()->closeBtn(), view.titleBarView()->minBtn(),
             view.titleBarView()->wifiBtn(), view.titleBarView()->problemBtn(),
             view.titleBarView()->setUpBtn(), view.titleBarView()->personalAvatarBtn(),
             view.link_do_Btn(), view.link_Btn()})
        QVERIFY2(reached.contains(control), qPrintable(control->metaObject()->className()));
    // Controls of hidden panels are not in the way.
    QVERIFY(!reached.contains(view.account_signOut_Btn()));
    QVERIFY(!reached.contains(view.reLoginLoadingView()->goBackBtn()));

    // A click moves no focus and gives no ring; the keyboard does.
    view.setFocus();
    QTest::mouseClick(view.link_Btn(), Qt::LeftButton);
    QCOMPARE(ring.target(), nullptr);
    QVERIFY(ring.isHidden());
    // Tab focus puts the ring around the button.
    view.link_Btn()->setFocus(Qt::TabFocusReason);
    QCOMPARE(ring.target(), view.link_Btn());
    QVERIFY(ring.isVisible());
    QVERIFY(ring.ringRect().contains(view.link_Btn()->geometry()));
    QSignalSpy clicks(view.link_Btn(), &BaseButton::clicked);
    // Space and Return each count as one click.
    QTest::keyClick(view.link_Btn(), Qt::Key_Space);
    QTest::keyClick(view.link_Btn(), Qt::Key_Return);
    QCOMPARE(clicks.count(), 2);
    QSignalSpy roundClicks(view.link_do_Btn(), &BaseStateButton::clicked);
    view.link_do_Btn()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view.link_do_Btn(), Qt::Key_Space);
    QCOMPARE(roundClicks.count(), 1);
    QCOMPARE(ring.target(), view.link_do_Btn());
    // Under the re-login overlay the connect button takes no keys (nor a ring);
    // the overlay's do.
    view.reLoginLoadingView()->show();
    QSignalSpy cancels(view.reLoginLoadingView()->goBackBtn(), &BaseButton::clicked);
    // The overlay covers the connect button but not its own button.
    QVERIFY(view.keyboardAccess()->isCovered(view.link_Btn()));
    QVERIFY(!view.keyboardAccess()->isCovered(view.reLoginLoadingView()->goBackBtn()));
    view.link_Btn()->setFocus(Qt::TabFocusReason);
    // A covered control gets no ring, and its key presses do nothing.
    QVERIFY(ring.ringRect().isEmpty());
    QTest::keyClick(view.link_Btn(), Qt::Key_Space);
    view.link_do_Btn()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view.link_do_Btn(), Qt::Key_Space);
    // The counts are as before, so neither covered button reacted.
    QCOMPARE(clicks.count(), 2);
    QCOMPARE(roundClicks.count(), 1);
    view.reLoginLoadingView()->goBackBtn()->setFocus(Qt::TabFocusReason);
    QCOMPARE(ring.target(), view.reLoginLoadingView()->goBackBtn());
    QVERIFY(!ring.ringRect().isEmpty());
    QTest::keyClick(view.reLoginLoadingView()->goBackBtn(), Qt::Key_Return);
    QCOMPARE(cancels.count(), 1);
    view.reLoginLoadingView()->hide();
    // Focus goes back to the round button so the ring is drawn for the pixel check.
    view.link_do_Btn()->setFocus(Qt::TabFocusReason);

    // The ring shows in the accent colour around the focused control.
    const QImage shot = view.grab().toImage();
    const QRect around = ring.ringRect();
    bool accent = false;
    // Scans the row just inside the ring's top edge for an accent pixel.
    for (int x = around.left(); x <= around.right() && !accent; ++x)
        accent = QColor(shot.pixel(x, around.top() + 1)) == client::style::kAccent;
    QVERIFY(accent);
}

// Builds the real window from the shell harness and checks it against its controller and panels.
void HomeViewTest::realWindowServesTheShell() {
    testing::ShellHarness h;
    // The stored account name shows in the account line with the localized prefix.
    h.settings->setValue("account", "alice");
    auto& app = h.makeDelegate();
    client::HomeWindowController window(app.homeWindowUses());
    client::HomeViewController* controller = window.mainViewController();
    QVERIFY(controller);
    HomeView* view = controller->mainView();
    QVERIFY(view);
    QCOMPARE(window.window()->size(), QSize(720, 480));
    QVERIFY(window.window()->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(view->account_label()->text(), client::localizedString("账号") + ":alice");
    // The controller reads its status from the view, starting at NoConfiguration.
    QCOMPARE(controller->connectStatus(), client::vpn_status::NoConfiguration);
    view->setConnectStatus(client::vpn_status::Connected);
    QCOMPARE(controller->connectStatus(), client::vpn_status::Connected);

    // The panel buttons open and close their panels.
    window.showWindow();
    // The avatar button shows the account panel; its sign-out button shows the container with the
    // logout question.
    QTest::mouseClick(view->titleBarView()->personalAvatarBtn(), Qt::LeftButton);
    QVERIFY(view->account_label_View()->isVisible());
    QTest::mouseClick(view->account_signOut_Btn(), Qt::LeftButton);
    QVERIFY(view->accont_signOut_view()->isVisible());
    QVERIFY(view->logoutTipBoxView()->isVisible());
    // Cancel hides the container again.
    QTest::mouseClick(view->logoutTipBoxView()->cancelButton(), Qt::LeftButton);
    QVERIFY(view->accont_signOut_view()->isHidden());

    // The title bar's close asks whether to quit.
    QTest::mouseClick(view->titleBarView()->closeBtn(), Qt::LeftButton);
    QVERIFY(view->pushLoginView()->isVisible());
    QCOMPARE(view->pushLoginView()->tipsTypeStatus(), 1);
    QTest::mouseClick(view->titleBarView()->closeBtn(), Qt::LeftButton);
    QVERIFY(view->pushLoginView()->isHidden());

    // The quit clean-up reads the real view's status: disconnected signs out.
    view->setConnectStatus(client::vpn_status::Disconnected);
    bool done = false;
    client::QuitCleanup cleanup(controller, h.agent, std::chrono::milliseconds(300),
                                std::chrono::milliseconds(10), [&] { done = true; });
    cleanup.start();
    // Waits until the clean-up's done callback has run.
    QTRY_VERIFY(done);
    QVERIFY(std::find(h.journal.begin(), h.journal.end(), "agent.Logout") != h.journal.end());
}

// One row per language, which also names the saved files.
void HomeViewTest::screenshots_data() {
    QTest::addColumn<QString>("code");
    QTest::newRow("zh-Hans") << "zh-Hans";
    QTest::newRow("en") << "en";
}

void HomeViewTest::screenshots() {
    QFETCH(QString, code);
    language(code);
    HomeView view;
    view.setUserInfoModel({QStringLiteral("alice")});
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Any code other than "en" is saved with the suffix "zh".
    const QString lang = code == "en" ? "en" : "zh";
    for (int status : {1, 2, 3}) {
        view.setConnectStatus(status);
        view.setBandwidth(2);
        // One screenshot for each of statuses 1, 2 and 3, each with a 2 Mbps limit.
        testing::saveScreenshot(view, QStringLiteral("home_status%1_%2").arg(status).arg(lang));
    }
    // Loss 24 and rtt 130.5 make the panel show red marks.
    view.setVPNNoticefactonModel(qualityReply(24, 130.5f, 0, 12.345f));
    view.wifiInfoView()->show();
    testing::saveScreenshot(view, "home_quality_" + lang);
    view.wifiInfoView()->hide();
    view.account_label_View()->show();
    testing::saveScreenshot(view, "home_account_" + lang);
    view.account_label_View()->hide();
    view.accont_signOut_view()->show();
    // Shows tip boxes 0 and 1 in the sign-out container, one screenshot each.
    for (int tip : {0, 1}) {
        view.setCurrentTipBox(tip);
        testing::saveScreenshot(view, QStringLiteral("home_tip%1_%2").arg(tip).arg(lang));
    }
    view.accont_signOut_view()->hide();
    view.reLoginLoadingView()->show();
    testing::saveScreenshot(view, "home_relogin_" + lang);
}

// QTEST_MAIN makes a QApplication, which the widgets need.
QTEST_MAIN(HomeViewTest)
#include "test_home_view.moc"

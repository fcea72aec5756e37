/*
 * Builds the program's menu bar from one table of untranslated keys and lets windows borrow its
 * entries. buildMainMenu indexes menuKeys by fixed positions, wiring program entries to the
 * caller's callbacks and edit entries to slots of the focused widget. retitleMainMenu later walks
 * the same table position by position, so the bar's order and the table's order must change
 * together.
 */
#include "client/main_menu.h"

#include <QApplication>
#include <QMenu>

#include "client/bundle_new.h"

namespace mirel::client {

namespace {

// One menu's title key and its entries' keys, in the order the bar shows them; the "" slots mark
// where buildMainMenu adds separators.
struct MenuKeys {
    const char* title;
    std::vector<const char*> items;  // empty text: a separator
};

// Built once on the first call and shared, so building and retitling read the same keys.
const std::vector<MenuKeys>& menuKeys() {
    static const std::vector<MenuKeys> keys = {
        {"Corvane网络客户端",
         {"关于Corvane网络客户端", "", "隐藏Corvane网络客户端", "隐藏其他",
          "退出Corvane网络客户端"}},
        {"编辑", {"撤销", "重做", "", "剪切", "拷贝", "粘贴", "粘贴并匹配样式", "删除", "全选"}},
        {"帮助", {}},
    };
    return keys;
}

// Runs `slot` on the focused widget when it has one (QLineEdit, QTextEdit...).
std::function<void()> onFocusWidget(const char* slot) {
    // The target is looked up when the entry fires, not when it is built. With no focused widget
    // nothing happens; a focused widget lacking the slot makes the invocation fail, so nothing
    // happens either.
    return [slot] {
        if (QWidget* focus = QApplication::focusWidget())
            QMetaObject::invokeMethod(focus, slot);
    };
}

void addItem(QMenu* menu, const char* key, std::function<void()> action,
             QKeySequence shortcut = {}) {
    QAction* item = menu->addAction(QString::fromUtf8(key));
    item->setShortcut(shortcut);
    QObject::connect(item, &QAction::triggered, [action = std::move(action)] {
        // The disabled entry gets an empty action, and calling an empty std::function would throw
        // bad_function_call.
        if (action)
            action();
    });
}

}  // namespace

std::unique_ptr<QMenuBar> buildMainMenu(const MainMenuActions& actions) {
    auto bar = std::make_unique<QMenuBar>();
    const auto& keys = menuKeys();

    // Items 1 here and 2 in the edit menu are separator slots, which is why those indices are
    // skipped.
    QMenu* program = bar->addMenu(QString::fromUtf8(keys[0].title));
    addItem(program, keys[0].items[0], actions.about, QKeySequence::HelpContents);
    program->addSeparator();
    addItem(program, keys[0].items[2], actions.hide, QKeySequence(Qt::CTRL | Qt::Key_H));
    addItem(program, keys[0].items[3], {});
    program->actions().last()->setEnabled(false);  // other programs are the desktop's business
    // Ctrl+Q whatever the platform theme (some themes bind no quit key at all).
    addItem(program, keys[0].items[4], actions.quit, QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* edit = bar->addMenu(QString::fromUtf8(keys[1].title));
    addItem(edit, keys[1].items[0], onFocusWidget("undo"), QKeySequence::Undo);
    addItem(edit, keys[1].items[1], onFocusWidget("redo"), QKeySequence::Redo);
    edit->addSeparator();
    addItem(edit, keys[1].items[3], onFocusWidget("cut"), QKeySequence::Cut);
    addItem(edit, keys[1].items[4], onFocusWidget("copy"), QKeySequence::Copy);
    addItem(edit, keys[1].items[5], onFocusWidget("paste"), QKeySequence::Paste);
    addItem(edit, keys[1].items[6], onFocusWidget("paste"));
    addItem(edit, keys[1].items[7], onFocusWidget("del"), QKeySequence::Delete);
    addItem(edit, keys[1].items[8], onFocusWidget("selectAll"), QKeySequence::SelectAll);

    // Left empty, but it is still the third top-level action that retitleMainMenu matches.
    bar->addMenu(QString::fromUtf8(keys[2].title));
    return bar;
}

QList<QAction*> windowActions(const QMenuBar& menu) {
    QList<QAction*> entries;
    for (QAction* top : menu.actions()) {
        // Top-level actions without a submenu are skipped, as are separators and nested submenus,
        // so the bar built here yields 12 entries: 4 program entries and 8 edit entries.
        if (!top->menu())
            continue;
        for (QAction* entry : top->menu()->actions()) {
            if (!entry->isSeparator() && !entry->menu())
                entries << entry;
        }
    }
    return entries;
}

QList<QAction*> programActions(const QMenuBar& menu) {
    const QList<QAction*> top = menu.actions();
    // An empty bar, or one whose first action has no submenu, yields an empty list.
    return top.isEmpty() || !top.first()->menu() ? QList<QAction*>()
                                                 : top.first()->menu()->actions();
}

void retitleMainMenu(QMenuBar& menu) {
    const auto& keys = menuKeys();
    const auto top = menu.actions();
    // Stops at the shorter of table and bar, so neither is indexed past its end.
    for (std::size_t position = 0; position < keys.size() && position < std::size_t(top.size());
         ++position) {
        QMenu* sub = top[qsizetype(position)]->menu();
        if (!sub)
            continue;
        sub->setTitle(localizedString(QString::fromUtf8(keys[position].title)));
        const auto items = sub->actions();
        const auto& itemKeys = keys[position].items;
        for (std::size_t i = 0; i < itemKeys.size() && i < std::size_t(items.size()); ++i) {
            items[qsizetype(i)]->setText(localizedString(QString::fromUtf8(itemKeys[i])));
        }
    }
}

}  // namespace mirel::client

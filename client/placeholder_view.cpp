/*
 * Builds a fixed column of an icon, a bold title, a wrapped message and a row of push buttons,
 * keeping the localisation keys so every text can be reset from them. The constructor lays out the
 * widgets and wires each button to its action. retranslate applies the texts at the end of
 * construction and again on every language-change event.
 */
#include "client/placeholder_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "client/bundle_new.h"
#include "client/image_named.h"

namespace mirel::client {

PlaceholderView::PlaceholderView(QString titleKey, QString messageKey, std::vector<Button> buttons,
                                 QWidget* parent)
    : QWidget(parent),
      titleKey_(std::move(titleKey)),
      messageKey_(std::move(messageKey)),
      buttons_(std::move(buttons)),
      title_(new QLabel(this)),
      message_(new QLabel(this)) {
    setMinimumSize(360, 420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 40, 32, 32);
    layout->setSpacing(16);

    auto* icon = new QLabel(this);
    icon->setPixmap(pixmapNamed(QStringLiteral("AppIcon"), QSize(72, 72), devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);

    QFont titleFont = title_->font();
    // The title is 1.4 times the default point size, so a 10-point default gives 14 points, in
    // bold.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    title_->setAlignment(Qt::AlignCenter);
    layout->addWidget(title_);

    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignCenter);
    layout->addWidget(message_);
    layout->addStretch(1);

    auto* row = new QHBoxLayout;
    for (const Button& b : buttons_) {
        auto* widget = new QPushButton(this);
        // The action is copied into the connection, so clicks never read buttons_. A button with
        // an empty action does nothing.
        connect(widget, &QPushButton::clicked, this, [action = b.action] {
            if (action)
                action();
        });
        row->addWidget(widget);
        buttonWidgets_.push_back(widget);
    }
    layout->addLayout(row);
    // This must run last, because retranslate indexes buttons_ and buttonWidgets_ together, and
    // the two only line up once the loop has filled buttonWidgets_.
    retranslate();
}

QPushButton* PlaceholderView::button(int index) const {
    return index >= 0 && index < static_cast<int>(buttonWidgets_.size()) ? buttonWidgets_[index]
                                                                         : nullptr;
}

void PlaceholderView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void PlaceholderView::retranslate() {
    title_->setText(localizedString(titleKey_));
    message_->setText(localizedString(messageKey_));
    for (std::size_t i = 0; i < buttonWidgets_.size(); ++i) {
        buttonWidgets_[i]->setText(localizedString(buttons_[i].key));
    }
}

}  // namespace mirel::client

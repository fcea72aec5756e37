/*
 * Shared builders that give the home views' buttons, labels, panels and fields a common look.
 * Accent and grey buttons both start from one rounded-button base and then set their own colours.
 * Links build on makeTextButton and then override its alignment. Label text colours live in the
 * palette's WindowText role, which setTextColor writes and textColor reads back.
 */
#include "client/views/home_styles.h"

#include "client/widgets/widget_factory.h"

namespace mirel::client::home_style {

namespace {
// Shared by both filled button styles: hand cursor, a 12-point font in both looks, and all corners
// rounded with radius 4.
void makeRoundButton(BaseButton* button) {
    button->setIsHandCursor(true);
    button->setDefaultFont(style::systemFont(12));
    button->setSelectedFont(style::systemFont(12));
    button->setRectCorners(BaseButton::kAllCorners);
    button->setRadius(4);
    button->setTextAlignment(1);
}
}  // namespace

void makeAccentButton(BaseButton* button) {
    makeRoundButton(button);
    button->setDefaultTitleColor(Qt::white);
    button->setDefaultBackgroundColor(style::kAccent);
    button->setSelectedBackgroundColor(style::kAccentPressed);
}

void makeGreyButton(BaseButton* button) {
    makeRoundButton(button);
    button->setDefaultTitleColor(style::kFieldText);
    button->setDefaultBackgroundColor(kHairline);
    button->setSelectedBackgroundColor(kGreyPressed);
}

BaseView* makePanel(QWidget* parent, const QRect& frame) {
    auto* panel = new BaseView(frame, parent);
    panel->setLayerBackgroundColor(Qt::white);
    panel->setLayerCornerRadius(4);
    return panel;
}

BaseButton* makeLink(QWidget* parent, const QRect& frame, int alignment) {
    auto* link = new BaseButton(frame, parent);
    makeTextButton(link, kLink, kLinkPressed);
    // This runs after makeTextButton, so the caller's alignment replaces the one that helper set.
    link->setTextAlignment(alignment);
    return link;
}

BaseTextFiedView* makeField(QWidget* parent, const QString& placeholderKey, const QPoint& origin,
                            bool secure, int tag) {
    auto* field = new BaseTextFiedView(placeholderKey, origin, secure, parent);
    // The tag is stored on the inner text field as a dynamic property, alongside that field's
    // formatter-based validator.
    field->textField()->setProperty("tag", tag);
    field->textField()->setValidator(WidgetFactory::GetFormatter(0, field->textField()));
    return field;
}

QLabel* makeLabel(QWidget* parent, const QRect& frame, const QColor& color, int pointSize,
                  Qt::Alignment alignment) {
    auto* label = new QLabel(parent);
    label->setGeometry(frame);
    // Labels made here are display-only, with no selection or links, and the caller's alignment is
    // always combined with vertical centring.
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setFont(style::systemFont(pointSize));
    setTextColor(label, color);
    return label;
}

QLabel* makeTitle(BaseView* view, const QColor& color) {
    QLabel* label = view->autotitle();
    label->setFont(style::systemFont(12));
    setTextColor(label, color);
    return label;
}

void makeTextButton(BaseButton* button, const QColor& color, const QColor& pressed) {
    button->setIsHandCursor(true);
    button->setDefaultTitleColor(color);
    button->setSelectedTitleColor(pressed);
    button->setDefaultFont(style::systemFont(12));
    button->setSelectedFont(style::systemFont(12));
    button->setTextAlignment(1);
}

void setTextColor(QLabel* label, const QColor& color) {
    // A copy of the palette is changed and set back, so only this label's text colour changes.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QColor textColor(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

}  // namespace mirel::client::home_style

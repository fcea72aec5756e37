/*
 * Builds plain Qt widgets from small integer type codes: labels, push buttons, a painted check
 * button, a separator line and the input formatter. Each maker creates the widget under the given
 * parent, sets its position and size, then applies a font, palette or style sheet by type. An
 * unknown type still yields a widget carrying only the shared settings. Ownership follows Qt's
 * parent rule, so a widget made without a parent belongs to the caller.
 */
#include "client/widgets/widget_factory.h"

#include <QPainter>
#include <QPushButton>

#include "client/widgets/image_library.h"
#include "client/widgets/ui_style.h"

namespace mirel::client {
namespace {

// The check button: "Checklist_Selection" when off, "Checklist_Normal" when on.
class CheckImageButton : public QAbstractButton {
  public:
    explicit CheckImageButton(QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        // Reached with Tab; Space toggles it (the button's own key handling).
        setFocusPolicy(Qt::TabFocus);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The image is scaled into the top-left 16 by 16, whatever size the image has and whatever
        // frame the button was given.
        const QPixmap image = drawnImage(isChecked() ? "Checklist_Normal" : "Checklist_Selection");
        painter.drawPixmap(QRectF(0, 0, 16, 16), image, QRectF(image.rect()));
    }
};

void setColor(QLabel* label, const QColor& color) {
    QPalette colors = label->palette();
    // The colour goes into the palette's WindowText role, which QLabel uses for its text.
    colors.setColor(QPalette::WindowText, color);
    label->setPalette(colors);
}

}  // namespace

QLabel* WidgetFactory::GetTextField(int type, const QString& text, const QPoint& origin,
                                    QWidget* parent) {
    auto* label = new QLabel(parent);
    label->move(origin);
    // Starting at 0 by 0 means a type that never calls adjustSize or resize stays zero-sized.
    label->resize(0, 0);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    // Translucent so the parent shows through; type 4 turns this off to paint its own box.
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setText(text);
    switch (type) {
        case 0:
            label->setFont(style::systemFont(12));
            setColor(label, style::kLabelGray);
            // adjustSize runs after the font is set, so the size fits the final font.
            label->adjustSize();
            break;
        case 1:
            label->adjustSize();
            break;
        case 2:
        case 3:
            label->setFont(style::systemFont(type == 2 ? 14 : 16));
            setColor(label, Qt::black);
            label->adjustSize();
            break;
        case 4:
            label->setAttribute(Qt::WA_TranslucentBackground, false);
            // Two leading spaces indent the text inside the bordered box, which keeps a fixed 270
            // by 24 instead of fitting the text.
            label->setText(QStringLiteral("  ") + text);
            label->resize(270, 24);
            label->setStyleSheet(
                QStringLiteral("QLabel { color: #555555; background: rgb(250, 250, 250); border: "
                               "1px solid gray; }"));
            setColor(label, Qt::darkGray);
            break;
        default:
            break;
    }
    return label;
}

QAbstractButton* WidgetFactory::GetButton(int type, const QString& text, const QRect& frame,
                                          QWidget* parent) {
    // The check button returns before the push-button path, so the text argument is ignored for
    // it.
    if (type == 3) {
        auto* check = new CheckImageButton(parent);
        check->setGeometry(frame);
        return check;
    }
    auto* button = new QPushButton(parent);
    button->setGeometry(frame);
    button->setFlat(true);
    switch (type) {
        case 0:
        case 1:
            button->setText(text);
            button->setFont(style::systemFont(12));
            button->setStyleSheet(QStringLiteral(
                "QPushButton { color: white; background: rgb(250, 106, 0); border: none; }"));
            // Types 0 and 1 share one look; only type 0 gets the hand cursor.
            if (type == 0)
                button->setCursor(Qt::PointingHandCursor);
            break;
        case 2:
            button->setIcon(drawnImage("close"));
            button->setIconSize(QSize(14, 14));
            button->setStyleSheet(QStringLiteral("QPushButton { border: none; }"));
            // The close button then takes its size hint, keeping the frame's position but not its
            // size.
            button->resize(button->sizeHint());
            button->setCursor(Qt::PointingHandCursor);
            break;
        default:
            // Any other type is a borderless push button with no text set.
            button->setStyleSheet(QStringLiteral("QPushButton { border: none; }"));
            break;
    }
    return button;
}

UserInfoFormatter* WidgetFactory::GetFormatter(int flag, QObject* parent) {
    // Any non-zero flag returns nullptr.
    return flag == 0 ? new UserInfoFormatter(parent) : nullptr;
}

QFrame* WidgetFactory::GetSeperator(const QPoint& origin, int width, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    // A 1-high horizontal rule of the given width, placed at origin.
    line->setGeometry(origin.x(), origin.y(), width, 1);
    return line;
}

}  // namespace mirel::client

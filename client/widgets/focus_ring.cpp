#include "client/widgets/focus_ring.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

#include "client/widgets/base_button.h"
#include "client/widgets/base_view.h"
#include "client/widgets/ui_style.h"

namespace mirel::client {
namespace {

constexpr const char* kFrameProperty = "mirelFocusRingFrame";

// The widget whose frame the ring of `focus` surrounds, and the rectangle in it.
std::pair<QWidget*, QRect> ringOf(QWidget* focus) {
    auto* frame = qobject_cast<QWidget*>(focus->property(kFrameProperty).value<QObject*>());
    QWidget* shown = frame ? frame : focus;
    if (auto* view = qobject_cast<BaseView*>(shown))
        return {shown, view->focusRingRect()};
    return {shown, shown->rect()};
}

// Whether a shown view lies over all of `shown` (an overlay, a popup's panel):
// a covered control takes no clicks, and its ring would float on the cover.
bool isCovered(const QWidget* shown, const QWidget* window) {
    for (const QWidget* level = shown; level && level != window; level = level->parentWidget()) {
        const QWidget* parent = level->parentWidget();
        if (!parent)
            break;
        const QObjectList& siblings = parent->children();
        for (qsizetype i = siblings.indexOf(level) + 1; i < siblings.size(); ++i) {
            const auto* above = qobject_cast<const BaseView*>(siblings[i]);
            if (above && !above->isHidden() && !qobject_cast<const BaseButton*>(above) &&
                !above->testAttribute(Qt::WA_TransparentForMouseEvents) &&
                above->geometry().contains(level->geometry()))
                return true;
        }
    }
    return false;
}

}  // namespace

void setFocusRingFrame(QWidget* focusable, QWidget* frame) {
    focusable->setProperty(kFrameProperty, QVariant::fromValue(static_cast<QObject*>(frame)));
}

FocusRing::FocusRing(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(window->rect());
    hide();
    window->installEventFilter(this);
    // Focus and key events of the window's controls tell how the focus moved.
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { follow(now); });
}

void FocusRing::follow(QWidget* focus) {
    QWidget* window = parentWidget();
    if (target_)
        target_->removeEventFilter(this);
    target_ = nullptr;
    // The window itself holding the focus means no control has it. A window
    // that comes forward hands its focus back; no key brought it.
    const bool handedOver = last_reason_ == Qt::OtherFocusReason ||
                            last_reason_ == Qt::PopupFocusReason ||
                            last_reason_ == Qt::ActiveWindowFocusReason;
    if (focus && focus != window && focus->window() == window &&
        (keyboard_in_use_ || !handedOver)) {
        target_ = ringOf(focus).first;
        target_->installEventFilter(this);
    }
    setVisible(target_ != nullptr);
    if (target_) {
        setGeometry(window->rect());
        raise();
    }
    update();
}

QRect FocusRing::ringRect() const {
    if (!target_ || !target_->isVisible())
        return {};
    const auto [shown, inner] = ringOf(target_);
    if (isCovered(shown, parentWidget()))
        return {};
    const QRect frame(shown->mapTo(parentWidget(), inner.topLeft()), inner.size());
    const int out = kGap + kWidth;
    return frame.adjusted(-out, -out, out, out);
}

bool FocusRing::watchInput(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != parentWidget())
        return false;
    switch (event->type()) {
        case QEvent::FocusIn:
            last_reason_ = static_cast<QFocusEvent*>(event)->reason();
            return true;
        case QEvent::KeyPress:
            keyboard_in_use_ = true;
            // A key pressed where the ring was held back brings it out.
            if (!target_ && QApplication::focusWidget() &&
                QApplication::focusWidget()->window() == parentWidget()) {
                last_reason_ = Qt::ShortcutFocusReason;
                follow(QApplication::focusWidget());
            }
            return true;
        case QEvent::MouseButtonPress:
            keyboard_in_use_ = false;
            return true;
        default:
            return false;
    }
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watchInput(watched, event))
        return false;
    switch (event->type()) {
        case QEvent::Resize:
            if (watched == parentWidget())
                setGeometry(parentWidget()->rect());
            update();
            break;
        case QEvent::Move:
            if (watched == target_)
                update();
            break;
        case QEvent::Show:
        case QEvent::Hide:
            // The target itself, or a cover that comes or goes over it.
            if (target_ && watched->isWidgetType() &&
                static_cast<QWidget*>(watched)->window() == parentWidget())
                update();
            break;
        case QEvent::ChildAdded:
            // A content view added after the ring still lies under it.
            if (watched == parentWidget() && isVisible())
                raise();
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent*) {
    const QRect ring = ringRect();
    if (ring.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(style::kAccent, kWidth));
    painter.setBrush(Qt::NoBrush);
    const qreal half = kWidth / 2.0;
    painter.drawRoundedRect(QRectF(ring).adjusted(half, half, -half, -half), 4 + kGap, 4 + kGap);
}

}  // namespace mirel::client

/*
 * Draws a tab's underline as a child view that is made on first use. It is shown only while the
 * button is selected and takes the owner's selected title colour each time it paints.
 */
#include "client/widgets/switch_button.h"

namespace mirel::client {

namespace {

// The underline: takes its owner's selected title colour at every draw.
class SwitchUnderline : public BaseView {
  public:
    explicit SwitchUnderline(SwitchButton* owner) : BaseView(owner), owner_(owner) {}

  protected:
    void paintEvent(QPaintEvent* event) override {
        // Without a selected title colour the line is transparent. The background is set only when
        // it differs, so a repaint does not re-set an unchanged colour.
        const QColor color = owner_->selectedTitleColor().value_or(Qt::transparent);
        if (layerBackgroundColor() != color)
            setLayerBackgroundColor(color);
        BaseView::paintEvent(event);
    }

  private:
    SwitchButton* owner_;
};

}  // namespace

SwitchButton::SwitchButton(QWidget* parent) : BaseButton(parent) {}

BaseView* SwitchButton::lineView() {
    // Created lazily and hidden, so resizeEvent and looksChanged can each be the first to ask for
    // it.
    if (!line_) {
        line_ = new SwitchUnderline(this);
        line_->hide();
    }
    return line_;
}

void SwitchButton::resizeEvent(QResizeEvent* event) {
    BaseButton::resizeEvent(event);
    // Keeps the 2-high line flush with the bottom edge: for a 40-high button it spans y 38 to 40.
    lineView()->setGeometry(0, height() - 2, width(), 2);
}

void SwitchButton::looksChanged() {
    lineView()->setGeometry(0, height() - 2, width(), 2);
    lineView()->setVisible(selected());
    lineView()->update();
}

}  // namespace mirel::client

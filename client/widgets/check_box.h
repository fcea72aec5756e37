#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

namespace mirel::client {

// A 16 by 16 check button with a localised label after it. Children sit from
// the bottom-left corner. The value is button()->isChecked(). A click on the
// label toggles the box as a click on the button does (button()->clicked); the
// button takes the keyboard focus with Tab and Space toggles it.
class CheckBox : public QWidget {
    Q_OBJECT
  public:
    // Space between the box and its label, as platform check boxes leave it.
    static constexpr int kLabelGap = 4;

    CheckBox(const QRect& frame, const QString& key, QWidget* parent = nullptr);
    QAbstractButton* button() const { return button_; }
    QLabel* text() const { return label_; }
    const QString& textValue() const { return key_; }

  protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void retranslate();
    void place();
    bool onLabel(const QPointF& position) const;
    QAbstractButton* button_;
    QLabel* label_;
    QString key_;
};

}  // namespace mirel::client

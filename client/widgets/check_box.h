#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

namespace mirel::client {

// A 16 by 16 check button with a localised label after it. Children sit from
// the bottom-left corner; clicks pass on as usual. The value is button()->isChecked().
class CheckBox : public QWidget {
    Q_OBJECT
  public:
    CheckBox(const QRect& frame, const QString& key, QWidget* parent = nullptr);
    QAbstractButton* button() const { return button_; }
    QLabel* text() const { return label_; }
    const QString& textValue() const { return key_; }

  protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void retranslate();
    void place();
    QAbstractButton* button_;
    QLabel* label_;
    QString key_;
};

}  // namespace mirel::client

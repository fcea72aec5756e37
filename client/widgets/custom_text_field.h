#pragma once

#include <QLabel>
#include <QWidget>

namespace mirel::client {

// A localised static label on a light grey panel. Unlike the BaseView family its
// child sits from the bottom-left corner, and clicks pass on as usual.
class CustomTextField : public QWidget {
    Q_OBJECT
  public:
    CustomTextField(const QRect& frame, const QString& key, QWidget* parent = nullptr);
    QLabel* textField() const { return label_; }
    const QString& textValue() const { return key_; }

  protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void retranslate();
    QLabel* label_;
    QString key_;
};

}  // namespace mirel::client

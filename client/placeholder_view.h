#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

namespace mirel::client {

// A plain view with a title, an explanation and a row of buttons, every text a
// localisation key re-applied on each language change. Stands where a window's
// real view is not built yet.
class PlaceholderView : public QWidget {
    Q_OBJECT
  public:
    struct Button {
        QString key;
        std::function<void()> action;
    };

    PlaceholderView(QString titleKey, QString messageKey, std::vector<Button> buttons,
                    QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    QPushButton* button(int index) const;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void retranslate();

    QString titleKey_;
    QString messageKey_;
    std::vector<Button> buttons_;
    QLabel* title_;
    QLabel* message_;
    std::vector<QPushButton*> buttonWidgets_;
};

}  // namespace mirel::client

#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace mirel::client {

// The program's image button: four state images, a hover look while active,
// and hover reports (hoverChanged) whether active or not. An inactive button
// still clicks. Reachable with Tab; Space or Return clicks it. Main thread only.
class BaseStateButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit BaseStateButton(QWidget* parent = nullptr);

    // Loads the named images; an empty name leaves that state without an image.
    void setButtonImageForNormal(const QString& normal, const QString& highlighted,
                                 const QString& selected, const QString& disabled);
    void setHover(bool hover);
    void setActive(bool active);
    bool hover() const { return hover_; }
    bool active() const { return active_; }
    // The image shown now.
    const QPixmap& currentImage() const { return shown_; }

    QSize sizeHint() const override;

  signals:
    // Reported on every entry and exit (the delegate's setButtonHover:).
    void hoverChanged(bool hover);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void display(const QPixmap& image);

    bool hover_ = false;
    bool active_ = false;
    QPixmap normal_, highlighted_, selected_, disabled_, shown_;
};

}  // namespace mirel::client

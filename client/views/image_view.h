#pragma once

#include <QPointF>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

namespace mirel::client {

// An image view showing one of the program's named images, scaled to its frame,
// that can spin endlessly about a chosen centre (one turn a second) for the
// connection rings. Stopping leaves the image at the angle it had. Main thread only.
class ImageView : public QWidget {
    Q_OBJECT
  public:
    ImageView(const QRect& frame, const QString& imageName, QWidget* parent);

    void setImageName(const QString& name);
    const QString& imageName() const { return name_; }

    // Moves the view so that its centre lies at `centre` (parent coordinates),
    // then starts the endless rotation afresh.
    void rotateAbout(const QPointF& centre);
    // Ends every rotation; the image keeps its current angle.
    void stopAllAnimations();
    bool isRotating() const { return spin_.state() == QAbstractAnimation::Running; }
    qreal angle() const { return angle_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString name_;
    qreal angle_ = 0;
    qreal base_ = 0;  // the angle a new rotation starts from
    QVariantAnimation spin_;
};

}  // namespace mirel::client

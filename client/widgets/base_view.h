#pragma once

#include <QColor>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace mirel::client {

class BaseStateButton;

// Base of every custom view of the program. Coordinates have their origin at
// the top-left corner (Qt's own). A view builds its children once, in its
// constructor; owners show, hide and restyle them and never rebuild them.
//
// Mouse presses, releases and drags that land on a BaseView stop there: they
// reach neither the views behind it nor its parent, so an overlay swallows every
// click meant for the controls it covers.
//
// The "layer" properties paint a background, a rounded corner and a border the
// way layer-backed views do. The border lies above the view's children, as a
// layer's border does, so a child that fills the view never hides it. Main
// thread only.
class BaseView : public QWidget {
    Q_OBJECT
  public:
    explicit BaseView(QWidget* parent = nullptr);
    BaseView(const QRect& frame, QWidget* parent);

    // Showing or hiding always repaints, so a view shown again shows the current texts.
    void setVisible(bool visible) override;

    void setLayerBackgroundColor(const QColor& color);
    void setLayerCornerRadius(qreal radius);
    void setLayerBorder(qreal width, const QColor& color);
    QColor layerBackgroundColor() const { return layer_background_; }
    qreal layerBorderWidth() const { return layer_border_width_; }

    // A new close button each call (image "close" in every state); the caller
    // sets its frame and connects it. The last one made is kept in closeButton().
    BaseStateButton* close_Ato_Btn();
    BaseStateButton* closeButton() const;
    // A new plain label each call: not editable, no border, clear, left-aligned.
    QLabel* autotitle();
    QLabel* lastTitle() const { return autotitle_; }

    // The rectangle, in the view's coordinates, that the keyboard focus ring
    // surrounds while the view has the focus.
    virtual QRect focusRingRect() const { return rect(); }

    // Width of `text` in `font`, measured in a 432 by 110 box (never more than 432).
    static qreal getLabelWidthFromString(const QString& text, const QFont& font);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    // Re-applies the view's localised texts; called on every language change.
    virtual void retranslate() {}

  private:
    class LayerBorder;
    friend class LayerBorder;
    // Strokes the layer border, if any, into a painter on the view's rectangle.
    void paintLayerBorder(QPainter& painter) const;

    QColor layer_background_ = Qt::transparent;
    qreal layer_radius_ = 0;
    qreal layer_border_width_ = 0;
    QColor layer_border_color_ = Qt::transparent;
    QPointer<BaseStateButton> close_button_;
    QPointer<QLabel> autotitle_;
    // Child that draws the border above every other child; made with the first border.
    QPointer<QWidget> border_;
};

}  // namespace mirel::client

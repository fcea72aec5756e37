#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <optional>

#include "client/widgets/base_view.h"

namespace mirel::client {

// A self-drawn button: a background shape and a title from two style sets
// (default and selected), a hover look with a hand cursor, and a click that is
// delivered on release inside the button only (clicked). Main thread only.
//
// Looks: the selected set is used while pressed or hovered (mouseDown) or
// selected; a disabled button draws greyed and delivers no click.
//
// Keyboard: reachable with Tab (a mouse click does not move the focus); Space
// or Return clicks a focused button that is not disabled.
class BaseButton : public BaseView {
    Q_OBJECT
  public:
    // Corner bits of the rounded-corner mask, named by the corner on screen.
    enum Corner : int { BottomLeft = 1, BottomRight = 2, TopLeft = 4, TopRight = 8 };
    static constexpr int kAllCorners = -1;

    explicit BaseButton(QWidget* parent = nullptr);
    BaseButton(const QRect& frame, QWidget* parent);

    // Setters request a repaint only when the value changes.
    void setMouseDown(bool down);
    void setSelected(bool selected);
    void setDisabled(bool disabled);
    void setRectCorners(int corners);  // 0 none, -1 all, else a sum of Corner bits
    void setRadius(qreal radius);
    void setTextAlignment(int alignment);       // 0 left, 1 centred, other right
    void setTextUnderLineStyle(int lineStyle);  // 1/2 single/double underline, 3/4 strike-through
    void setDefaultTitle(const QString& title);
    void setSelectedTitle(const QString& title);
    void setDefaultTitleColor(const QColor& color);
    void setSelectedTitleColor(const QColor& color);
    void setDefaultFont(const QFont& font);
    void setSelectedFont(const QFont& font);
    void setDefaultBackgroundImage(const QPixmap& image);
    void setSelectedBackgroundImage(const QPixmap& image);
    void setDefaultBackgroundColor(const QColor& color);
    void setSelectedBackgroundColor(const QColor& color);
    void setIsHandCursor(bool hand) { hand_cursor_ = hand; }
    void setBtnTag(qint64 tag) { tag_ = tag; }

    bool mouseDown() const { return mouse_down_; }
    bool selected() const { return selected_; }
    bool disabled() const { return disabled_; }
    int rectCorners() const { return corners_; }
    qreal radius() const { return radius_; }
    bool isHandCursor() const { return hand_cursor_; }
    qint64 btnTag() const { return tag_; }
    int textAlignment() const { return alignment_; }
    const QString& defaultTitle() const { return default_title_; }
    const QString& selectedTitle() const { return selected_title_; }
    std::optional<QColor> selectedTitleColor() const { return selected_title_color_; }
    std::optional<QFont> defaultFont() const { return default_font_; }
    // Number of repaints requested so far; lets owners and tests see redundant work.
    int redrawRequests() const { return redraw_requests_; }

    // A press from the keyboard (Space or Return): sends clicked unless disabled.
    virtual void keyboardClick();

    // A button without a background (a link) rings its title; others their frame.
    QRect focusRingRect() const override;

    // The background outline for a mask and radius inside `box`.
    static QPainterPath cornerPath(const QRectF& box, int corners, qreal radius);

  signals:
    void clicked(mirel::client::BaseButton* button);

  protected:
    void requestRedraw();
    // Called after any state or style change; subclasses update their children here.
    virtual void looksChanged() {}
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Where the title of the current look is drawn.
    QRectF titleRect(const QFont& font, const QString& title) const;

    bool hand_cursor_ = false;
    bool mouse_down_ = false;
    bool selected_ = false;
    bool disabled_ = false;
    int alignment_ = 0;
    int line_style_ = 0;
    qreal radius_ = 0;
    int corners_ = 0;
    qint64 tag_ = 0;
    QString default_title_, selected_title_;
    std::optional<QColor> default_title_color_, selected_title_color_;
    std::optional<QFont> default_font_, selected_font_;
    QPixmap default_image_, selected_image_;
    std::optional<QColor> default_background_, selected_background_;
    int redraw_requests_ = 0;
};

}  // namespace mirel::client

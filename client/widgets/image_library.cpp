/*
 * Supplies named pixmaps from two sources. The first is a static table of recipes, each a logical
 * size plus a lambda that paints into it. The second is SVG resources, used for names the table
 * lacks. drawnImage looks first in a cache, then in the recipe table, then at the SVG path, and it
 * caches successful results by name. Every pixmap is allocated at twice its logical size with a
 * device pixel ratio of two, so painters and layouts work in logical points.
 */
#include "client/widgets/image_library.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <functional>

#include "client/widgets/ui_style.h"

namespace mirel::client {
namespace {

using Painter = std::function<void(QPainter&, const QSizeF&)>;

// One table entry: the image's logical size in points, and the painter that is run on a
// transparent canvas of that size.
struct ImageRecipe {
    QSize size;
    Painter paint;
};

void drawCross(QPainter& p, const QSizeF& s, const QColor& color) {
    // The 2-point inset keeps the round caps of the 1.6-wide pen inside the canvas; on the 14 by
    // 14 close image the lines run from 2,2 to 12,12.
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(2, 2), QPointF(s.width() - 2, s.height() - 2));
    p.drawLine(QPointF(s.width() - 2, 2), QPointF(2, s.height() - 2));
}

void drawFieldBackground(QPainter& p, const QSizeF& s, const QColor& border) {
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::white);
    // The half-point offset puts the 1-wide border on pixel centres. The rectangle is 1 smaller so
    // the right and bottom edges stay inside, for example 279 by 31 on a 280 by 32 field.
    p.drawRoundedRect(QRectF(0.5, 0.5, s.width() - 1, s.height() - 1), 4, 4);
}

void drawArrow(QPainter& p, const QSizeF& s, bool up) {
    p.setPen(QPen(style::rgb(102, 102, 102), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The chevron spans the full width with a 1-point margin. On 12 by 8 the apex is at 6,1 when
    // up and at 6,7 when down.
    const qreal top = 1, bottom = s.height() - 1, mid = s.width() / 2;
    if (up) {
        p.drawPolyline(QPolygonF{{1, bottom}, {mid, top}, {s.width() - 1, bottom}});
    } else {
        p.drawPolyline(QPolygonF{{1, top}, {mid, bottom}, {s.width() - 1, top}});
    }
}

void drawBadge(QPainter& p, const QSizeF& s, const QColor& fill, bool tick) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(0, 0, s.width(), s.height()));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The mark's points are fractions of the size, so the badge scales; on 20 by 20 the tick runs
    // through 5.4,10.4, then 8.8,13.6, then 14.8,7.2.
    const qreal w = s.width(), h = s.height();
    if (tick) {
        p.drawPolyline(QPolygonF{{w * 0.27, h * 0.52}, {w * 0.44, h * 0.68}, {w * 0.74, h * 0.36}});
    } else {
        p.drawLine(QPointF(w * 0.32, h * 0.32), QPointF(w * 0.68, h * 0.68));
        p.drawLine(QPointF(w * 0.68, h * 0.32), QPointF(w * 0.32, h * 0.68));
    }
}

void drawCircleButton(QPainter& p, const QSizeF& s, const QColor& fill, bool cross) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(0, 0, s.width(), s.height()));
    // In the table only the hover and pressed states pass true; the normal state is a plain disc.
    // On 12 by 12 the cross runs from 3.5 to 8.5.
    if (cross) {
        p.setPen(QPen(style::rgb(77, 0, 0), 1.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3.5, 3.5), QPointF(s.width() - 3.5, s.height() - 3.5));
        p.drawLine(QPointF(s.width() - 3.5, 3.5), QPointF(3.5, s.height() - 3.5));
    }
}

// An on/off switch: a rounded track with the knob at the end of the state.
void drawSwitch(QPainter& p, const QSizeF& s, bool on) {
    p.setPen(Qt::NoPen);
    p.setBrush(on ? style::kAccent : style::rgb(204, 204, 204));
    p.drawRoundedRect(QRectF(0, 0, s.width(), s.height()), s.height() / 2, s.height() / 2);
    p.setBrush(Qt::white);
    // The knob is the track height less 2 points of margin on each side. On 35 by 16 it is 12
    // across, sitting at x 21 when on and at x 2 when off.
    const qreal knob = s.height() - 4;
    p.drawEllipse(QRectF(on ? s.width() - knob - 2 : 2, 2, knob, knob));
}

const QHash<QString, ImageRecipe>& recipes() {
    // Built once on the first call, so every lookup shares the same sizes and lambdas.
    static const QHash<QString, ImageRecipe> table{
        {"close",
         {{14, 14},
          [](QPainter& p, const QSizeF& s) { drawCross(p, s, style::rgb(153, 153, 153)); }}},
        {"loading",
         {{16, 16},
          [](QPainter& p, const QSizeF& s) {
              p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
              // Qt angles are in sixteenths of a degree. The arc starts at 90 degrees, the top,
              // and sweeps 270 degrees counter-clockwise, leaving a quarter of the circle open.
              p.drawArc(QRectF(1, 1, s.width() - 2, s.height() - 2), 90 * 16, 270 * 16);
          }}},
        {"rectangleBg",
         {{280, 32},
          [](QPainter& p, const QSizeF& s) {
              drawFieldBackground(p, s, style::rgb(221, 221, 221));
          }}},
        {"rectangleBg_error",
         {{280, 32},
          [](QPainter& p, const QSizeF& s) {
              drawFieldBackground(p, s, style::rgb(240, 60, 60));
          }}},
        {"Arrow-up", {{12, 8}, [](QPainter& p, const QSizeF& s) { drawArrow(p, s, true); }}},
        {"Arrow-down", {{12, 8}, [](QPainter& p, const QSizeF& s) { drawArrow(p, s, false); }}},
        {"Checklist_Selection",
         {{16, 16},
          [](QPainter& p, const QSizeF& s) {
              p.setPen(QPen(style::rgb(190, 190, 190), 1));
              p.setBrush(Qt::white);
              p.drawRoundedRect(QRectF(0.5, 0.5, s.width() - 1, s.height() - 1), 3, 3);
          }}},
        {"Checklist_Normal",
         {{16, 16},
          [](QPainter& p, const QSizeF& s) {
              p.setPen(Qt::NoPen);
              p.setBrush(style::kAccent);
              p.drawRoundedRect(QRectF(0, 0, s.width(), s.height()), 3, 3);
              p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
              // These tick points are absolute and fit only the 16 by 16 size.
              p.drawPolyline(QPolygonF{{3.5, 8.5}, {6.5, 11.5}, {12.5, 4.5}});
          }}},
        {"labelIcon_Success",
         {{20, 20},
          [](QPainter& p, const QSizeF& s) { drawBadge(p, s, style::rgb(82, 196, 26), true); }}},
        {"labelIcon_fail",
         {{20, 20},
          [](QPainter& p, const QSizeF& s) { drawBadge(p, s, style::rgb(240, 60, 60), false); }}},
        {"btn_close_normal",
         {{12, 12},
          [](QPainter& p, const QSizeF& s) {
              drawCircleButton(p, s, style::rgb(255, 95, 87), false);
          }}},
        {"btn_close_hover",
         {{12, 12},
          [](QPainter& p, const QSizeF& s) {
              drawCircleButton(p, s, style::rgb(255, 95, 87), true);
          }}},
        {"btn_close_pressed",
         {{12, 12},
          [](QPainter& p, const QSizeF& s) {
              drawCircleButton(p, s, style::rgb(191, 64, 58), true);
          }}},
        {"language",
         {{17, 18},
          [](QPainter& p, const QSizeF& s) {
              const QColor grey = style::rgb(102, 102, 102);
              p.setPen(QPen(grey, 1.2));
              // The globe is a circle as wide as the canvas less 2, so 15 across on 17 by 18, set
              // 1.5 down in the taller canvas. The inner ellipse is narrowed by 28 percent of that
              // width on each side, about 4.2 points.
              const QRectF globe(1, 1.5, s.width() - 2, s.width() - 2);
              p.drawEllipse(globe);
              p.drawEllipse(globe.adjusted(globe.width() * 0.28, 0, -globe.width() * 0.28, 0));
              p.drawLine(QPointF(globe.left(), globe.center().y()),
                         QPointF(globe.right(), globe.center().y()));
          }}},
        {"productIcon",
         {{80, 80},
          [](QPainter& p, const QSizeF& s) {
              // The gradient runs over the full height from top to bottom, ending in the accent
              // colour.
              QLinearGradient fill(0, 0, 0, s.height());
              fill.setColorAt(0, style::rgb(255, 140, 40));
              fill.setColorAt(1, style::kAccent);
              p.setPen(Qt::NoPen);
              p.setBrush(fill);
              p.drawRoundedRect(QRectF(0, 0, s.width(), s.height()), 18, 18);
              // A shield with an "M": the gateway that keeps the way in.
              QPainterPath shield;
              // The shield and letter coordinates are absolute and assume the 80 by 80 size. The
              // shield is mirrored about x 40: 62,22 pairs with 18,22.
              shield.moveTo(40, 14);
              shield.lineTo(62, 22);
              shield.cubicTo(62, 46, 54, 58, 40, 66);
              shield.cubicTo(26, 58, 18, 46, 18, 22);
              shield.closeSubpath();
              p.setBrush(Qt::white);
              p.drawPath(shield);
              p.setPen(QPen(style::kAccent, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
              p.drawPolyline(QPolygonF{{29, 50}, {29, 30}, {40, 42}, {51, 30}, {51, 50}});
          }}},
        {"Warning",
         {{14, 14},
          [](QPainter& p, const QSizeF& s) {
              p.setPen(Qt::NoPen);
              p.setBrush(style::rgb(230, 42, 35));
              p.drawEllipse(QRectF(0, 0, s.width(), s.height()));
              p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
              p.drawLine(QPointF(7, 3.5), QPointF(7, 8));
              // With a round-capped 1.6 pen, the point draws as a dot below the bar.
              p.drawPoint(QPointF(7, 10.5));
          }}},
        {"languageSelect_Bg",
         {{92, 63},
          [](QPainter& p, const QSizeF& s) {
              p.setPen(QPen(style::rgb(221, 221, 221), 1));
              p.setBrush(Qt::white);
              QPainterPath bubble;
              // The body starts 6.5 down so that the tip above it fits in the canvas. On a width
              // of 92 the tip spans x 70 to 82 and rises to y 1.
              bubble.addRoundedRect(QRectF(0.5, 6.5, s.width() - 1, s.height() - 7), 4, 4);
              QPainterPath tip;
              tip.moveTo(s.width() - 22, 7);
              tip.lineTo(s.width() - 16, 1);
              tip.lineTo(s.width() - 10, 7);
              tip.closeSubpath();
              // The two paths are united so the border runs around the outline with no line across
              // the join.
              p.drawPath(bubble.united(tip));
          }}},
        {"checkVersion",
         {{20, 20},
          [](QPainter& p, const QSizeF& s) {
              p.setPen(Qt::NoPen);
              p.setBrush(style::kAccent);
              p.drawEllipse(QRectF(0, 0, s.width(), s.height()));
              p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
              p.drawLine(QPointF(10, 5), QPointF(10, 11));
              p.drawPoint(QPointF(10, 15));
          }}},
        {"setUp_switch_on",
         {{35, 16}, [](QPainter& p, const QSizeF& s) { drawSwitch(p, s, true); }}},
        {"setUp_switch_off",
         {{35, 16}, [](QPainter& p, const QSizeF& s) { drawSwitch(p, s, false); }}},
        {"halp_QRcodeDesc",
         {{24, 24},
          [](QPainter& p, const QSizeF&) {
              // A speech bubble: the chat group the code leads to.
              p.setPen(Qt::NoPen);
              // This recipe ignores the size argument; its coordinates assume 24 by 24.
              p.setBrush(style::kAccent);
              QPainterPath bubble;
              bubble.addRoundedRect(QRectF(2, 4, 20, 14), 4, 4);
              QPainterPath tail;
              tail.moveTo(7, 17);
              tail.lineTo(7, 22);
              tail.lineTo(12, 17);
              tail.closeSubpath();
              p.drawPath(bubble.united(tail));
              p.setBrush(Qt::white);
              // Three white dots of radius 1.4 at x 7, 12 and 17 on y 11, drawn over the filled
              // bubble.
              for (qreal x : {7.0, 12.0, 17.0}) p.drawEllipse(QPointF(x, 11), 1.4, 1.4);
          }}},
    };
    return table;
}

}  // namespace

namespace {

// Drawn at twice the size so it stays sharp on high-density screens.
constexpr qreal kScale = 2.0;

// The SVG resource ":/images/<name>.svg" at its own size, or a null pixmap.
QPixmap renderedSvg(const QString& name) {
    const QString path = QStringLiteral(":/images/%1.svg").arg(name);
    // A missing file, an invalid SVG or one with an empty default size gives a null pixmap.
    if (!QFile::exists(path))
        return {};
    QSvgRenderer renderer(path);
    if (!renderer.isValid() || renderer.defaultSize().isEmpty())
        return {};
    QPixmap pixmap(renderer.defaultSize() * kScale);
    pixmap.setDevicePixelRatio(kScale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // Rendered into the logical rectangle of the default size; the device pixel ratio makes that
    // fill the doubled pixmap.
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(renderer.defaultSize())));
    return pixmap;
}

}  // namespace

QPixmap drawnImage(const QString& name) {
    // A function-local cache keyed by name. It grows with each distinct name that resolves and is
    // never cleared.
    static QHash<QString, QPixmap> cache;
    if (auto it = cache.constFind(name); it != cache.constEnd())
        return *it;
    const auto& table = recipes();
    const auto recipe = table.constFind(name);
    if (recipe == table.constEnd()) {
        // Only a non-null SVG is cached, so an unknown name repeats the file check on every call.
        QPixmap svg = renderedSvg(name);
        if (!svg.isNull())
            cache.insert(name, svg);
        return svg;
    }
    QPixmap pixmap(recipe->size * kScale);
    pixmap.setDevicePixelRatio(kScale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    recipe->paint(painter, QSizeF(recipe->size));
    // The painter is ended before the pixmap is stored and returned, so painting on it is
    // complete.
    painter.end();
    cache.insert(name, pixmap);
    return pixmap;
}

}  // namespace mirel::client

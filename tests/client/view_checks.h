#pragma once

// Checks shared by the suites of the windows' views: texts measured against
// their frames with the fonts they are drawn in, and screenshots saved for
// people to look at.

#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include "client/widgets/base_button.h"

namespace mirel::testing {

// Collects every text that does not fit its frame; `clipped` lists them.
struct TextFit {
    QStringList clipped;

    // One line: the advance plus `padding` fits `width`.
    void line(const QString& what, const QString& text, const QFont& font, qreal width,
              int padding = 0) {
        const qreal needed = QFontMetricsF(font).horizontalAdvance(text) + padding;
        if (needed > width)
            clipped << QStringLiteral("%1 \"%2\": %3 > %4").arg(what, text).arg(needed).arg(width);
    }
    // A label: wrapped labels by their height, others by their width (or `width`).
    void label(const QString& what, const QLabel* l, qreal width = -1) {
        const QFontMetricsF metrics(l->font());
        if (l->wordWrap()) {
            const QRectF need =
                metrics.boundingRect(QRectF(0, 0, l->width(), 10000), Qt::TextWordWrap, l->text());
            if (need.height() > l->height() || need.width() > l->width())
                clipped << QStringLiteral("%1 \"%2\": %3 high > %4")
                               .arg(what, l->text())
                               .arg(need.height())
                               .arg(l->height());
            return;
        }
        // Several lines of an unwrapped label: each line against the width.
        const QStringList lines = l->text().split(QLatin1Char('\n'));
        for (const QString& part : lines)
            line(what, part, l->font(), width < 0 ? l->width() : width);
        if (metrics.height() * lines.size() > l->height())
            clipped << what + " is not high enough";
    }
    // A drawn button's title, with 8 points to spare.
    void button(const QString& what, const client::BaseButton* b) {
        line(what, b->defaultTitle(), b->defaultFont().value_or(QFont()), b->width(), 8);
    }
};

// Saves the view at scale 1 and 2 as "<artefacts>/<name>.png" and "<name>@2x.png".
inline void saveScreenshot(QWidget& view, const QString& name) {
    QTest::qWait(5);
    view.grab().save(QStringLiteral(MIREL_TEST_ARTEFACTS "/%1.png").arg(name));
    QImage twice(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
    twice.setDevicePixelRatio(2);
    twice.fill(Qt::white);
    view.render(&twice);
    twice.save(QStringLiteral(MIREL_TEST_ARTEFACTS "/%1@2x.png").arg(name));
}

}  // namespace mirel::testing

#pragma once

// Whether texts fit their frames, measured with the fonts the views use.
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>

#include "client/widgets/base_button.h"

namespace mirel::testing {

// Collects every text that does not fit; `clipped` names each with its sizes.
struct ClipCheck {
    QStringList clipped;

    // A text on one line: its advance plus the padding fits the width.
    void line(const QString& what, const QString& text, const QFont& font, int width,
              int padding = 0) {
        const QFontMetricsF metrics(font);
        const qreal needed = metrics.horizontalAdvance(text) + padding;
        if (needed > width)
            clipped << QStringLiteral("%1 \"%2\": %3 > %4").arg(what, text).arg(needed).arg(width);
    }
    // A label's text in its frame (or in `width` where the text may run past it).
    void label(const QString& what, const QLabel* l, int width = -1) {
        if (l->wordWrap()) {
            const QRectF need = QFontMetricsF(l->font()).boundingRect(
                QRectF(0, 0, l->width(), 10000), Qt::TextWordWrap, l->text());
            if (need.height() > l->height() || need.width() > l->width())
                clipped << QStringLiteral("%1 \"%2\": %3 high > %4")
                               .arg(what, l->text())
                               .arg(need.height())
                               .arg(l->height());
            return;
        }
        // Each line of an unwrapped text against the width; all of them in the height.
        const QStringList lines = l->text().split(QLatin1Char('\n'));
        for (const QString& part : lines)
            line(what, part, l->font(), width < 0 ? l->width() : width);
        if (QFontMetricsF(l->font()).height() * lines.size() > l->height())
            clipped << what + " is not high enough";
    }
    // A drawn button's default title, with a little room on either side.
    void button(const QString& what, const client::BaseButton* b) {
        line(what, b->defaultTitle(), b->defaultFont().value_or(QFont()), b->width(), 8);
    }
    // A field's placeholder inside the field.
    void placeholder(const QString& what, const QLineEdit* field) {
        line(what, field->placeholderText(), field->font(), field->width(), 4);
    }
};

}  // namespace mirel::testing

#pragma once

#include <QLabel>

#include "client/widgets/base_text_field.h"
#include "client/widgets/base_view.h"

namespace mirel::client {

// A 280 by 32 field composite: a text field (plain or secure) on the field
// background image, with an error look and a localised placeholder.
class BaseTextFiedView : public BaseView {
    Q_OBJECT
  public:
    BaseTextFiedView(const QString& placeholderKey, const QPoint& origin, bool secure,
                     QWidget* parent = nullptr);

    // Error look on or off; the field keeps its text and focus.
    void setIshighlighted(bool highlighted);
    bool ishighlighted() const { return highlighted_; }
    BaseTextField* textField() const { return field_; }
    QLabel* border() const { return border_; }
    const QString& text() const { return placeholder_key_; }

  protected:
    void retranslate() override;

  private:
    BaseTextField* field_;
    QLabel* border_;
    QString placeholder_key_;
    bool highlighted_ = false;
};

}  // namespace mirel::client

#pragma once

#include <QLineEdit>

namespace mirel::client {

// The program's text field: RGB (51, 51, 51) text in the 12-point system font on
// a clear background, no frame or focus ring, rounded clipping, and no input
// method (only Roman-script input while typing in it).
class BaseTextField : public QLineEdit {
    Q_OBJECT
  public:
    explicit BaseTextField(QWidget* parent = nullptr);
};

// The secure twin of BaseTextField: typed characters are shown as dots.
class BaseSecureTextField : public BaseTextField {
    Q_OBJECT
  public:
    explicit BaseSecureTextField(QWidget* parent = nullptr);
};

}  // namespace mirel::client

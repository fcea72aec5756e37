#pragma once

#include <QLabel>
#include <QPixmap>

#include "client/widgets/base_button.h"
#include "client/widgets/base_view.h"

namespace mirel::client {

// The pages of the help dialog, each 432 by 254. Their content that a
// deployment supplies (the chat group's QR code, the product picture) is pushed
// in by the controller; a page without it hides the element instead of showing
// an empty frame. Main thread only.

// "我要反馈": the chat group's QR code with its caption.
class FeedbackView : public BaseView {
    Q_OBJECT
  public:
    explicit FeedbackView(QWidget* parent = nullptr);

    // The QR code picture; a null picture hides the code alone.
    void setQRcodeImage(const QPixmap& image);

    QLabel* QRcode() const { return code_; }
    QLabel* QRcodeIcon() const { return icon_; }
    QLabel* QRcodeDesc() const { return desc_; }

  protected:
    void retranslate() override;

  private:
    QLabel* code_;
    QLabel* icon_;
    QLabel* desc_;
};

// "关于Mirel": the product picture, the name and the installed version, and the
// check-for-update link (shown only where the controller offers the check).
class AboutGetway : public BaseView {
    Q_OBJECT
  public:
    explicit AboutGetway(QWidget* parent = nullptr);

    // The product picture; a null picture hides it.
    void setProductImage(const QPixmap& image);
    // The installed version ("CFBundleShortVersionString").
    void setShortVersion(const QString& version);

    QLabel* Icon() const { return icon_; }
    QLabel* introductionDesc() const { return introduction_; }
    QLabel* version() const { return version_; }
    BaseButton* checkVersion() const { return check_; }

  protected:
    void retranslate() override;

  private:
    QString short_version_;
    QLabel* icon_;
    QLabel* introduction_;
    QLabel* version_;
    BaseButton* check_;
};

// "常见问题": two questions and their answers (its tab stays hidden).
class CommonProblemView : public BaseView {
    Q_OBJECT
  public:
    explicit CommonProblemView(QWidget* parent = nullptr);

    QLabel* nettitle() const { return net_title_; }
    QLabel* systemtitle() const { return system_title_; }
    QLabel* aboutNetLabel() const { return about_net_label_; }
    QLabel* aboutNet() const { return about_net_; }
    QLabel* aboutSystem() const { return about_system_; }
    QLabel* aboutSystemLabel() const { return about_system_label_; }

  protected:
    void retranslate() override;

  private:
    QLabel* net_title_;
    QLabel* system_title_;
    QLabel* about_net_label_;
    QLabel* about_net_;
    QLabel* about_system_;
    QLabel* about_system_label_;
};

}  // namespace mirel::client

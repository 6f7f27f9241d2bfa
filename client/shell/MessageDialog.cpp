#include "MessageDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

MessageDialog::MessageDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Error"));
    setObjectName(QStringLiteral("MessageDialog"));

    message_ = new QLabel(this);
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    message_->setTextFormat(Qt::PlainText);
    message_->setMinimumWidth(240);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok_);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(message_, 1);
    layout->addLayout(buttons);
}

int MessageDialog::exec() {
    // Texts from the protocol use "\r\n" line breaks.
    QString shown = text;
    shown.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n"));
    message_->setText(shown);
    ok_->setFocus();
    adjustSize();
    raise();
    activateWindow();
    return QDialog::exec();
}

QString MessageDialog::ShownText() const { return message_->text(); }

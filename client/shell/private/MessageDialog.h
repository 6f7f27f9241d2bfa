#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

// The modal "Error" dialog: one message and OK. Callers set `text` and run it; the dialog can
// be run again with another text.
class MessageDialog : public QDialog {
    Q_OBJECT

public:
    explicit MessageDialog(QWidget* parent = nullptr);

    QString text;

    // Shows `text`, comes to the front and runs modally.
    int exec() override;

    QString ShownText() const;

private:
    QLabel* message_;
    QPushButton* ok_;
};

#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <functional>
#include <vector>

namespace corvelle::test {

// Drives the modal dialogs a test opens: every time a dialog is shown, the next step of the
// script runs on it from the dialog's own event loop. A dialog that appears when no step is
// left is recorded and rejected, so a test never hangs on an unexpected window.
class ModalScript : public QObject {
    Q_OBJECT

public:
    using Step = std::function<void(QWidget* dialog)>;

    ModalScript();
    ~ModalScript() override;

    ModalScript& Then(Step step);
    // The step for every dialog that comes when no step is left (instead of rejecting it).
    ModalScript& Otherwise(Step step);

    // Window titles of the dialogs seen, in order, and those no step was left for.
    QStringList seen;
    QStringList unexpected;
    bool Done() const { return steps_.empty(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Run(QPointer<QWidget> dialog);

    std::deque<Step> steps_;
    Step otherwise_;
};

// Answers every message box shown while it lives with OK, as a player would, and keeps what each
// one said; other dialogs are left alone.
class MessageBoxAnswerer {
public:
    struct Seen {
        QMessageBox::Icon icon;
        QString title;
        QString text;
    };
    MessageBoxAnswerer();

    std::vector<Seen> seen;

private:
    ModalScript script_;
};

// Common steps.
// Fills a dialog's line edits and editable combo boxes (in tab order) and presses its default
// button.
ModalScript::Step FillAndAccept(QStringList values);
// Presses the button with this text.
ModalScript::Step Press(const QString& buttonText);
// Records the text of the dialog's first label into `into`, then presses OK.
ModalScript::Step ReadAndAccept(QString* into);

}  // namespace corvelle::test

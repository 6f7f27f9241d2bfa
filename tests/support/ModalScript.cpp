#include "ModalScript.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace corvelle::test {

ModalScript::ModalScript() { qApp->installEventFilter(this); }

ModalScript::~ModalScript() { qApp->removeEventFilter(this); }

ModalScript& ModalScript::Then(Step step) {
    steps_.push_back(std::move(step));
    return *this;
}

bool ModalScript::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && dialog->isModal()) {
            QPointer<QWidget> guarded(dialog);
            QTimer::singleShot(0, this, [this, guarded] { Run(guarded); });
        }
    }
    return QObject::eventFilter(watched, event);
}

ModalScript& ModalScript::Otherwise(Step step) {
    otherwise_ = std::move(step);
    return *this;
}

void ModalScript::Run(QPointer<QWidget> dialog) {
    if (!dialog || !dialog->isVisible()) return;
    seen << dialog->windowTitle();
    if (steps_.empty() && otherwise_) return otherwise_(dialog);
    if (steps_.empty()) {
        unexpected << dialog->windowTitle();
        qobject_cast<QDialog*>(dialog.data())->reject();
        return;
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    step(dialog);
}

namespace {
QtMessageHandler g_previousHandler = nullptr;

// The offscreen platform says this for every message box; it says nothing about the program.
void QuietSizeHints(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("propagateSizeHints"))) return;
    if (g_previousHandler) g_previousHandler(type, context, message);
}
}  // namespace

MessageBoxAnswerer::MessageBoxAnswerer() {
    static const bool quiet = [] {
        g_previousHandler = qInstallMessageHandler(QuietSizeHints);
        return true;
    }();
    (void)quiet;
    script_.Otherwise([this](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        if (!box) return;
        seen.push_back({box->icon(), box->windowTitle(), box->text()});
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->accept();
    });
}

ModalScript::Step FillAndAccept(QStringList values) {
    return [values](QWidget* dialog) {
        qsizetype next = 0;
        for (QWidget* child = dialog->nextInFocusChain(); child != dialog && next < values.size();
             child = child->nextInFocusChain()) {
            if (auto* edit = qobject_cast<QLineEdit*>(child);
                edit && !qobject_cast<QComboBox*>(edit->parent())) {
                edit->setText(values.at(next++));
            } else if (auto* combo = qobject_cast<QComboBox*>(child)) {
                combo->setEditText(values.at(next++));
            }
        }
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->isDefault()) {
                button->click();
                return;
            }
        }
    };
}

ModalScript::Step Press(const QString& buttonText) {
    return [buttonText](QWidget* dialog) {
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
            if (button->text().remove(u'&') == buttonText) {
                button->click();
                return;
            }
        }
        qobject_cast<QDialog*>(dialog)->reject();
    };
}

ModalScript::Step ReadAndAccept(QString* into) {
    return [into](QWidget* dialog) {
        const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
        for (QLabel* label : labels) {
            if (!label->text().isEmpty()) {
                *into = label->text();
                break;
            }
        }
        qobject_cast<QDialog*>(dialog)->accept();
    };
}

}  // namespace corvelle::test

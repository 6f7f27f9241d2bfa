// Linked into the two start-up programs: when the first dialog has painted itself, prints
// "shown <resident KiB>"; a third of a second later (what follows the first picture has run)
// "settled <resident KiB>", and ends the process.
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "ResidentMemory.h"

namespace {

class ShownProbe : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && qobject_cast<QDialog*>(watched) && !fired_) {
            fired_ = true;
            // With a context object a zero timeout is a posted call: it runs in the order posted.
            QTimer::singleShot(0, qApp, [] {
                std::printf("shown %ld\n", ResidentKiB());
                std::fflush(stdout);
            });
            QTimer::singleShot(330, qApp, [] {
                std::printf("settled %ld\n", ResidentKiB());
                std::fflush(stdout);
                std::_Exit(0);
            });
        }
        return false;
    }

private:
    bool fired_ = false;
};

void InstallProbe() { qApp->installEventFilter(new ShownProbe); }
Q_COREAPP_STARTUP_FUNCTION(InstallProbe)

}  // namespace

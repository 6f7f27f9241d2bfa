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
            QTimer::singleShot(0, [] {
                std::printf("shown %ld\n", ResidentKiB());
                std::fflush(stdout);
            });
            QTimer::singleShot(330, [] {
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
